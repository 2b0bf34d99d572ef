#pragma once
// Where a document's full-text row lives in knowledge_fts. Each project owns
// one band of negative rowids, and a document's row sits in the slot of the
// band that its id names (or, when another row holds that, the next free
// one). A scan then finds its project's rows by a rowid range instead of
// reading the doc_id of every row of every project, and the search hands
// FTS5 the same range so that only this project's rows are matched and ranked.
//
// A rowid of a slot carries check bits computed from its band and slot.
// Rows written by earlier versions have the rowids SQLite assigns (one more
// than the largest): positive ones, or, after this version's rows, ones
// right above a slot's rowid, whose check bits do not fit. Either way a scan
// tells them from rows it placed without reading them.

#include <cstdint>
#include <string_view>

namespace mirl::knowledge {

struct FtsRowRange {
  std::int64_t first = 0;  // inclusive
  std::int64_t last = 0;   // inclusive
  bool contains(std::int64_t rowid) const { return rowid >= first && rowid <= last; }
};

// Below the sign bit: 12 bits of band, 33 of slot, 18 check bits. Two
// projects may share a band (the search then ranks both, and its join keeps
// this project's); two documents of a project share a home slot about once
// in 4,000 projects of 2,000 documents.
inline constexpr int kFtsSlotBits = 33;
inline constexpr int kFtsCheckBits = 18;

// The band of a project.
FtsRowRange fts_row_range(std::string_view project_id);

// The slot a document's row is put in first: inside its project's band.
std::int64_t fts_home_rowid(std::string_view project_id, std::string_view doc_id);

// The slot after the one of `rowid` (a slot's rowid) in its band, wrapping at
// the band's end.
std::int64_t fts_next_rowid(std::int64_t rowid);

// True for the rowid of a slot: negative, with the check bits of its band and
// slot. A row at any other rowid was put there by something else than a scan.
bool fts_rowid_is_placed(std::int64_t rowid);

}  // namespace mirl::knowledge
