/*
 * Pins the exact JSON text of the session types: key names, key order, and how absent values are
 * written. Each value goes through a small helper that runs one serializer into a string, which is
 * then compared in full or searched.
 */
#include <gtest/gtest.h>

#include "mirl/session.hpp"

namespace mirl::session {
namespace {

// Takes any serializer called with a writer and a value; the writer is given the string, which
// holds the text once the call returns.
template <class T, class F>
std::string written(const T& value, F serialize) {
  std::string out;
  json::Writer w(out);
  serialize(w, value);
  return out;
}

TEST(SessionJson, WorkSessionKeysInFieldOrderWithNullFinish) {
  WorkSession s{"s-5", "ship \"it\"", "active", 5, std::nullopt, {"a"}, {"t1", "t2"}, "s-5.md"};
  EXPECT_EQ(written(s, serialize_work_session),
            R"({"id":"s-5","goal":"ship \"it\"","status":"active","started_at":5,"finished_at":null,)"
            R"("next_actions":["a"],"task_ids":["t1","t2"],"file_name":"s-5.md"})");
  // A set finish time is a plain number, even a negative one, and a cleared list is written as [],
  // not null.
  s.finished_at = -7;
  s.next_actions.clear();
  EXPECT_NE(written(s, serialize_work_session).find(R"("finished_at":-7,"next_actions":[],)"), std::string::npos);
}

TEST(SessionJson, ResumeWithAndWithoutLatest) {
  SessionResume empty{std::nullopt, "（项目还没有会话记录）", {}, {}, {}};
  EXPECT_EQ(written(empty, serialize_session_resume),
            R"({"latest":null,"summary_markdown":"（项目还没有会话记录）","changed_files":[],"outstanding":[],)"
            R"("linked_tasks":[]})");

  SessionResume full;
  full.latest = WorkSession{"s-1", "g", "completed", 1, 2, {}, {"x"}, "s-1.md"};
  full.summary_markdown = "---\n";
  full.changed_files = {"src/a.cpp"};
  full.outstanding = {"next"};
  // A link that was not found keeps all its keys, with a null column and an empty body.
  full.linked_tasks = {{"x", true, true, "done", "Body"}, {"y", false, false, std::nullopt, ""}};
  EXPECT_EQ(written(full, serialize_session_resume),
            R"({"latest":{"id":"s-1","goal":"g","status":"completed","started_at":1,"finished_at":2,)"
            R"("next_actions":[],"task_ids":["x"],"file_name":"s-1.md"},"summary_markdown":"---\n",)"
            R"("changed_files":["src/a.cpp"],"outstanding":["next"],"linked_tasks":[)"
            R"({"id":"x","found":true,"completed":true,"column":"done","body":"Body"},)"
            R"({"id":"y","found":false,"completed":false,"column":null,"body":""}]})");
}

}  // namespace
}  // namespace mirl::session
