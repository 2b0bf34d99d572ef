/*
 * Wraps RE2 so that whitespace escapes follow Unicode, and offers search, replacement and quoting
 * on top. A pattern is first rewritten in one left-to-right pass and then compiled; if that fails,
 * the object holds no engine and matches nothing. Searches hand back views and byte offsets into
 * the caller's text, so that text has to outlive a match result.
 */
#include "util/regex.hpp"

#include <re2/re2.h>

#include "util/text.hpp"

namespace mirl::util {
namespace {

// White_Space as class members.
constexpr std::string_view kSpaceMembers =
    "\\x{9}-\\x{d}\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Copies the escape starting at `i` (a backslash) with its whole next
// character; returns the index after it.
std::size_t copy_escape(std::string_view p, std::size_t i, std::string& out) {
  // One byte for the backslash, then the full UTF-8 length of what follows. Taking both together
  // keeps `\\s` (an escaped backslash, then a plain s) from being read as `\s`. A backslash at the
  // very end is copied alone.
  std::size_t len = 1;
  if (i + 1 < p.size()) len += text::decode_at(p, i + 1).len;
  out.append(p.substr(i, len));
  return i + len;
}

}  // namespace

std::string with_unicode_white_space(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {  // \Q...\E is literal
        const auto stop = p.find("\\E", i + 2);
        const auto end = stop == std::string_view::npos ? p.size() : stop + 2;
        out.append(p.substr(i, end - i));
        i = end;
      } else if (e == 's' || e == 'S') {
        out += e == 's' ? "[" : "[^";
        out += kSpaceMembers;
        out += ']';
        i += 2;
      } else {
        i = copy_escape(p, i, out);
      }
      continue;
    }
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    // A class: gather its members, then write it.
    ++i;
    bool negated = false;
    if (i < p.size() && p[i] == '^') {
      negated = true;
      ++i;
    }
    std::string body;
    bool not_space = false;
    if (i < p.size() && p[i] == ']') {  // a leading "]" is a member
      body += ']';
      ++i;
    }
    bool closed = false;
    while (i < p.size()) {
      if (p[i] == ']') {
        closed = true;
        ++i;
        break;
      }
      // Copied as one unit, since the "]" in ":]" would otherwise end the surrounding class.
      if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:name:]
        const auto stop = p.find(":]", i + 2);
        const auto end = stop == std::string_view::npos ? p.size() : stop + 2;
        body.append(p.substr(i, end - i));
        i = end;
        continue;
      }
      // The members go in without brackets of their own, so `[\s,]` stays one class. `\S` has no
      // such list, so it is only noted here and worked in once the class is complete.
      if (p[i] == '\\' && i + 1 < p.size() && (p[i + 1] == 's' || p[i + 1] == 'S')) {
        if (p[i + 1] == 's') {
          body += kSpaceMembers;
        } else {
          not_space = true;
        }
        i += 2;
        continue;
      }
      if (p[i] == '\\') {
        i = copy_escape(p, i, body);
        continue;
      }
      body += p[i++];
    }
    if (!closed) {  // left for the engine to refuse
      out += negated ? "[^" : "[";
      out += body;
      continue;
    }
    if (!not_space) {
      out += negated ? "[^" : "[";
      out += body;
      out += ']';
    } else if (!negated) {
      // Members or anything but white space.
      std::string rest = "[^";
      rest += kSpaceMembers;
      rest += ']';
      // `[\S]` becomes just the negated class, and `[\S\n]` becomes `(?:[\n]|[^...])`. The group
      // is non-capturing so that the pattern's own group numbers do not shift.
      out += body.empty() ? rest : "(?:[" + body + "]|" + rest + ")";
    } else {
      // White space minus members has no class form in RE2; RE2's ASCII \S
      // stands in for this rare shape.
      out += "[^" + body + "\\S]";
    }
  }
  return out;
}

Regex::Regex(std::string_view pattern) {
  const std::string rewritten = with_unicode_white_space(pattern);
  RE2::Options options;
  options.set_log_errors(false);
  // 64 << 20 is 64 MiB, RE2's budget for the compiled program and its matching caches; a pattern
  // too large for it fails to compile.
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(rewritten.data(), rewritten.size()), options);
  if (re->ok()) re_ = std::move(re);
}

// Defaulted here, where RE2 is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
  if (!re_ || from > text.size()) return std::nullopt;
  const int n = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(n));
  const re2::StringPiece whole(text.data(), text.size());
  // The whole text is passed along with `from`, not a cut-off tail, so offsets need no correction
  // and `\b` can see the byte before `from`.
  if (!re_->Match(whole, from, text.size(), RE2::UNANCHORED, pieces.data(), n)) return std::nullopt;
  RegexMatch m;
  m.groups.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // RE2 marks a group that took no part with a null pointer; a group that matched the empty
    // string has a non-null pointer and size 0.
    if (piece.data() == nullptr) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::string_view(piece.data(), piece.size()));
    }
  }
  m.begin = static_cast<std::size_t>(pieces[0].data() - text.data());
  m.end = m.begin + pieces[0].size();
  return m;
}

std::string Regex::replace_all(std::string_view text, std::string_view with) const {
  if (!re_) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Everything before `copied` is already in `out`, while `from` is where the next search starts.
  std::size_t copied = 0;
  std::size_t from = 0;
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  while (from <= text.size() && re_->Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const auto end = begin + match.size();
    out.append(text.substr(copied, begin - copied));
    out.append(with);
    copied = end;
    // Without the step the same empty match would be found forever. Replacing `a*` by "-" in "aab"
    // matches 0 to 2, then empty at 2, copies "b", then matches empty at 3 and stops, giving
    // "--b-".
    if (end == begin) {  // an empty match: step over one character
      if (end >= text.size()) break;
      const auto step = text::decode_at(text, end).len;
      out.append(text.substr(end, step));
      copied = end + step;
      from = end + step;
    } else {
      from = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

// The result survives the rewrite in the constructor: a literal `\s` is quoted as `\\s`, whose two
// backslashes are copied as one escape.
std::string regex_quote(std::string_view literal) {
  return RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
}

}  // namespace mirl::util
