#include "settings/ProfileFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "ports/FileNames.h"
#include "ports/FileOwner.h"
#include "ports/FileSync.h"
#include "ports/PathText.h"
#include "settings/Utf8.h"

namespace halvix {

namespace fs = std::filesystem;

namespace profile {
namespace {

// ---------------------------------------------------------------- text

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// Keeps at most `limit` characters. A byte that is not part of a well-formed
// sequence counts as one character, so the cut never splits a real one.
std::string CutCharacters(const std::string& text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < limit && i < text.size(); ++count) {
    const std::size_t length = Utf8SequenceLength(text, i);
    i += length == 0 ? 1 : length;
  }
  return text.substr(0, i);
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// The two byte orders of UTF-16. A file written by the desktop's editors is
// little-endian; others save big-endian, both with or without a byte order
// mark.
enum class ByteOrder { Little, Big };

std::uint16_t Utf16Unit(const std::string& bytes, std::size_t i, ByteOrder order) {
  const auto first = static_cast<unsigned char>(bytes[i]);
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  return static_cast<std::uint16_t>(order == ByteOrder::Little ? first | (second << 8)
                                                               : (first << 8) | second);
}

// UTF-16 bytes to UTF-8; unpaired surrogates and an odd last byte become
// U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, ByteOrder order) {
  std::string out;
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const std::uint32_t unit = Utf16Unit(bytes, i, order);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      const std::uint32_t next = Utf16Unit(bytes, i, order);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 2;
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}

void AppendUtf16Unit(std::string& out, std::uint32_t unit, ByteOrder order) {
  const auto low = static_cast<char>(unit & 0xFF);
  const auto high = static_cast<char>((unit >> 8) & 0xFF);
  out += order == ByteOrder::Little ? low : high;
  out += order == ByteOrder::Little ? high : low;
}

// UTF-8 to UTF-16 bytes; each byte outside a well-formed sequence becomes
// U+FFFD.
std::string Utf8ToUtf16(const std::string& text, ByteOrder order) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      AppendUtf16Unit(out, kReplacement, order);
      ++i;
      continue;
    }
    std::uint32_t code = static_cast<unsigned char>(text[i]);
    if (length > 1) code &= 0x7Fu >> length;
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUtf16Unit(out, 0xD800 + (code >> 10), order);
      AppendUtf16Unit(out, 0xDC00 + (code & 0x3FF), order);
    } else {
      AppendUtf16Unit(out, code, order);
    }
  }
  return out;
}

// ---------------------------------------------------------------- the file

enum class Encoding { Utf8, Utf16Le, Utf16Be };

bool IsUtf16(Encoding encoding) {
  return encoding != Encoding::Utf8;
}

ByteOrder OrderOf(Encoding encoding) {
  return encoding == Encoding::Utf16Be ? ByteOrder::Big : ByteOrder::Little;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line {
  std::string raw;     // the bytes as they stand in the file, line ending included
  std::string ending;  // the line ending's bytes (the tail of `raw`), empty on a last line
  std::string text;    // UTF-8, without the line ending
  LineKind kind = LineKind::Other;
  std::string name;            // section or key name, trimmed
  std::size_t valueStart = 0;  // Key: where the value begins in `text`
};

struct Document {
  Encoding encoding = Encoding::Utf8;
  std::string bom;
  // Line ending for lines we add: the file's own, "\n" for a file that has
  // none yet.
  std::string newline = "\n";
  std::vector<Line> lines;
};

void Classify(Line& line) {
  const std::string& text = line.text;
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size()) {
    line.kind = LineKind::Blank;
  } else if (text[start] == ';' || text[start] == '#') {
    line.kind = LineKind::Comment;
  } else if (const std::size_t close = text.rfind(']');
             text[start] == '[' && close != std::string::npos && close > start) {
    // As the desktop's profile functions read a header: the name runs to the
    // last ']' of the line, whatever follows it is ignored, and a '[' line
    // without any ']' is no header but an ordinary line of the section above.
    line.kind = LineKind::Section;
    line.name = Trim(text.substr(start + 1, close - start - 1));
  } else if (const std::size_t equals = text.find('=', start); equals != std::string::npos) {
    line.name = Trim(text.substr(start, equals - start));
    // A line such as "=x" names no key; it is kept but never matched.
    line.kind = line.name.empty() ? LineKind::Other : LineKind::Key;
    line.valueStart = equals + 1;
    while (line.valueStart < text.size() && IsBlank(text[line.valueStart])) ++line.valueStart;
  }
}

// Cuts `body` into lines, each keeping its exact bytes. A line ends at LF, at
// CR LF, or at a CR alone, as the desktop's own profile functions read them.
// `unit` is the width of one code unit (1 for UTF-8, 2 for UTF-16), so that
// a line-end byte inside a UTF-16 character is never taken for a line end.
std::vector<Line> SplitLines(const std::string& body, Encoding encoding, std::string& newline) {
  const std::size_t unit = IsUtf16(encoding) ? 2 : 1;
  // Where the character's own byte sits in a code unit of an ASCII character.
  const std::size_t low = encoding == Encoding::Utf16Be ? 1 : 0;
  const auto is = [&](std::size_t at, char c) {
    if (at + unit > body.size()) return false;
    if (unit == 1) return body[at] == c;
    return body[at + low] == c && body[at + 1 - low] == '\0';
  };
  bool newlineFound = false;
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < body.size()) {
    std::size_t contentEnd = begin;
    std::size_t end = 0;
    bool terminated = false;
    for (; contentEnd + unit <= body.size(); contentEnd += unit) {
      if (is(contentEnd, '\n')) {
        end = contentEnd + unit;
      } else if (is(contentEnd, '\r')) {
        end = contentEnd + unit;
        if (is(end, '\n')) end += unit;
      } else {
        continue;
      }
      terminated = true;
      break;
    }
    if (!terminated) contentEnd = end = body.size();  // also takes an odd last byte

    Line line;
    line.raw = body.substr(begin, end - begin);
    line.ending = body.substr(contentEnd, end - contentEnd);
    if (terminated && !newlineFound) {
      newline = line.ending.size() == 2 * unit ? "\r\n" : is(contentEnd, '\r') ? "\r" : "\n";
      newlineFound = true;
    }
    const std::string content = body.substr(begin, contentEnd - begin);
    line.text = IsUtf16(encoding) ? Utf16ToUtf8(content, OrderOf(encoding)) : content;
    Classify(line);
    lines.push_back(std::move(line));
    begin = end;
  }
  return lines;
}

// True when the code unit at the start of `bytes` is an ASCII character in
// that byte order. A settings file starts with a section, a comment, a key,
// a blank or a line end, all ASCII, so this tells a UTF-16 file without a
// byte order mark from UTF-8 text, which never holds a NUL.
bool StartsWithAsciiUnit(const std::string& bytes, ByteOrder order) {
  if (bytes.size() < 2) return false;
  const char ascii = order == ByteOrder::Little ? bytes[0] : bytes[1];
  const char zero = order == ByteOrder::Little ? bytes[1] : bytes[0];
  return zero == '\0' && ascii != '\0' && static_cast<unsigned char>(ascii) < 0x80;
}

Document Parse(const std::string& bytes) {
  Document doc;
  std::size_t bomLength = 0;
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    doc.encoding = Encoding::Utf16Le;
    bomLength = 2;
  } else if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
    doc.encoding = Encoding::Utf16Be;
    bomLength = 2;
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    bomLength = 3;
  } else if (StartsWithAsciiUnit(bytes, ByteOrder::Little)) {
    doc.encoding = Encoding::Utf16Le;
  } else if (StartsWithAsciiUnit(bytes, ByteOrder::Big)) {
    doc.encoding = Encoding::Utf16Be;
  }
  doc.bom = bytes.substr(0, bomLength);
  doc.lines = SplitLines(bytes.substr(bomLength), doc.encoding, doc.newline);
  return doc;
}

std::string Encode(const Document& doc, const std::string& utf8) {
  return IsUtf16(doc.encoding) ? Utf8ToUtf16(utf8, OrderOf(doc.encoding)) : utf8;
}

std::string Serialize(const Document& doc) {
  std::string bytes = doc.bom;
  for (const Line& line : doc.lines) bytes += line.raw;
  return bytes;
}

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadBytes(const fs::path& file, std::string& bytes) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return ReadStatus::Missing;
  // Also a file whose state cannot be learnt: it may well exist.
  if (ec || !fs::is_regular_file(status)) return ReadStatus::Failed;
  std::ifstream in(file, std::ios::binary);
  if (!in) return ReadStatus::Failed;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? ReadStatus::Failed : ReadStatus::Ok;
}

// Index range of a section's body: the lines after its header up to the next
// header.
struct SectionRange {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const Document& doc, const std::string& section) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.lines[i].kind != LineKind::Section || !SameName(doc.lines[i].name, section)) continue;
    std::size_t end = i + 1;
    while (end < doc.lines.size() && doc.lines[end].kind != LineKind::Section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const Document& doc, const SectionRange& range,
                                   const std::string& key) {
  for (std::size_t i = range.header + 1; i < range.end; ++i)
    if (doc.lines[i].kind == LineKind::Key && SameName(doc.lines[i].name, key)) return i;
  return std::nullopt;
}

std::string ValueOf(const Line& line) {
  std::string value = Trim(line.text.substr(line.valueStart));
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return CutCharacters(value, kMaxValueLength);
}

// The value text to write so that reading it back gives `value` again: quoted
// when trimming or quote removal would otherwise change it.
std::string QuoteIfNeeded(const std::string& value) {
  if (value.empty()) return value;
  const bool edgeBlank = IsBlank(value.front()) || IsBlank(value.back());
  const bool looksQuoted =
      value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
  return edgeBlank || looksQuoted ? '"' + value + '"' : value;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// A name that would read back as itself from the line we write.
bool IsWritableName(const std::string& name, const char* forbidden) {
  return !name.empty() && !HasLineBreak(name) &&
         name.find_first_of(forbidden) == std::string::npos && Trim(name) == name;
}

Line MakeLine(const Document& doc, const std::string& text) {
  Line line;
  line.text = text;
  line.ending = Encode(doc, doc.newline);
  line.raw = Encode(doc, text) + line.ending;
  Classify(line);
  return line;
}

// Gives a line an ending before a line is added after it. A line that has
// one keeps its bytes, except that a last line cut between the CR and the LF
// of a file written with CR LF gets its LF back.
void Terminate(const Document& doc, Line& line, bool last) {
  std::string added;
  if (line.ending.empty())
    added = Encode(doc, doc.newline);
  else if (last && doc.newline == "\r\n" && line.ending == Encode(doc, "\r"))
    added = Encode(doc, "\n");
  line.raw += added;
  line.ending += added;
}

// The reason the system gave for the last failed call, as a sentence part.
std::string SystemReason() {
  const int code = errno;
  return code == 0 ? "the system gave no reason" : std::generic_category().message(code);
}

// The name a write must replace: the file that a chain of symbolic links
// leads to, or `file` itself. A link whose file does not exist yet leads to
// where that file is to be made, so that the link shows the settings rather
// than being replaced by a file of its own.
bool FollowLinks(const fs::path& file, fs::path& target, std::string& reason) {
  // The system's own limit on the links one name may pass through.
  constexpr int kMaxLinks = 40;
  target = file;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (!fs::is_symlink(status)) return true;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) {
      reason = ec.message();
      return false;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  reason = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
  return false;
}

// Writes the new content beside the file, forces it to disk and renames it
// over the file, so that at every moment the file holds either the old or the
// new content in full. The new file gets the old one's owner, group and mode
// before any content goes in.
bool ReplaceFile(const fs::path& file, const std::string& bytes, std::string& reason) {
  std::error_code ec;
  fs::path target;
  if (!FollowLinks(file, target, reason)) return false;
  const fs::file_status oldStatus = fs::status(target, ec);
  const bool existed = fs::exists(oldStatus);
  if (existed && !fs::is_regular_file(oldStatus)) {
    reason = "it is not a regular file";
    return false;
  }
  // A file renamed over one name would part it from the file's other names,
  // which would go on showing the old settings; written in place instead, a
  // write cut short would leave it half old and half new. Neither is done.
  const std::uintmax_t names = existed ? FileNameCount(target) : 1;
  if (names > 1) {
    reason = "it has " + std::to_string(names - 1) + (names == 2 ? " other name" : " other names") +
             " (hard links), which a new file in its place would leave with the old settings";
    return false;
  }
  // Renaming needs only the folder's permission; a file its owner made
  // read-only must stay unchanged all the same.
  errno = 0;
  if (existed && !std::ofstream(target, std::ios::binary | std::ios::app)) {
    reason = SystemReason();
    return false;
  }

  fs::path temp = target;
  temp += ".tmp";
  // A file left there by an interrupted write is ours to replace; anything
  // else in that place is not, and stops the write.
  const fs::file_status tempStatus = fs::symlink_status(temp, ec);
  if (fs::exists(tempStatus)) {
    if (fs::is_directory(tempStatus) || !fs::remove(temp, ec)) {
      reason = Utf8FromPath(temp) + " is in the way";
      return false;
    }
  }

  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      reason = SystemReason();
      return false;
    }
    // Before any content goes in, so that it is never readable by more
    // people than the old file was, and so that a file written by another
    // user (root, say) stays its owner's.
    if (existed) {
      if (!CopyFileOwner(target, temp, reason)) {
        fs::remove(temp, ec);
        return false;
      }
      fs::permissions(temp, oldStatus.permissions(), fs::perm_options::replace, ec);
    }
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      reason = SystemReason();
      fs::remove(temp, ec);
      return false;
    }
  }
  if (!SyncFileToDisk(temp)) {
    reason = "the disk did not confirm the write";
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    reason = ec.message();
    fs::remove(temp, ec);
    return false;
  }
  // The new content is in place either way; syncing the folder only makes the
  // rename itself survive a power cut, so its outcome does not change ours.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  SyncFileToDisk(folder);
  return true;
}

}  // namespace

std::string GetString(const fs::path& file, const std::string& section, const std::string& key,
                      const std::string& defaultValue) {
  std::string bytes;
  if (ReadBytes(file, bytes) != ReadStatus::Ok) return defaultValue;
  const Document doc = Parse(bytes);
  const std::optional<SectionRange> range = FindSection(doc, section);
  if (!range) return defaultValue;
  const std::optional<std::size_t> index = FindKey(doc, *range, key);
  if (!index) return defaultValue;
  return ValueOf(doc.lines[*index]);
}

bool WriteString(const fs::path& file, const std::string& section, const std::string& key,
                 const std::string& value) {
  std::string ignored;
  return WriteString(file, section, key, value, ignored);
}

bool WriteString(const fs::path& file, const std::string& section, const std::string& key,
                 const std::string& value, std::string& reason) {
  if (!IsWritableName(section, "]") || !IsWritableName(key, "=") || HasLineBreak(value) ||
      key.front() == ';' || key.front() == '#' || key.front() == '[') {
    reason = "the value cannot be stored in an INI file";
    return false;
  }

  std::string bytes;
  const ReadStatus status = ReadBytes(file, bytes);
  // A file that exists but cannot be read must not be replaced by one that
  // holds only this key.
  if (status == ReadStatus::Failed) {
    std::error_code ec;
    reason = fs::is_directory(file, ec) ? "it is a folder" : "the file cannot be read";
    return false;
  }
  Document doc = Parse(bytes);
  // A UTF-16 file cut inside a character cannot take another line without
  // shifting every character after the cut.
  if (IsUtf16(doc.encoding) && (bytes.size() - doc.bom.size()) % 2 != 0) {
    reason = "the file ends inside a character";
    return false;
  }
  // Text in UTF-8 never holds a NUL byte, and a UTF-16 file without a byte
  // order mark is told by its NUL bytes: a NUL written into a UTF-8 file, or
  // a line added to one that holds NULs already, can make the file read as
  // UTF-16 afterwards, and every setting in it would be gone.
  if (!IsUtf16(doc.encoding) && value.find('\0') != std::string::npos) {
    reason = "the value cannot be stored in an INI file";
    return false;
  }
  if (!IsUtf16(doc.encoding) && bytes.find('\0') != std::string::npos) {
    reason = "it holds NUL bytes, which no text file does";
    return false;
  }
  const std::string valueText = QuoteIfNeeded(value);

  if (const std::optional<SectionRange> range = FindSection(doc, section)) {
    if (const std::optional<std::size_t> index = FindKey(doc, *range, key)) {
      Line& line = doc.lines[*index];
      line.text = line.text.substr(0, line.valueStart) + valueText;
      line.raw = Encode(doc, line.text) + line.ending;
    } else {
      // After the section's last entry: blank lines and comments that follow
      // it usually introduce the next section.
      std::size_t after = range->header;
      for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const LineKind kind = doc.lines[i].kind;
        if (kind != LineKind::Blank && kind != LineKind::Comment) after = i;
      }
      Terminate(doc, doc.lines[after], after + 1 == doc.lines.size());
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                       MakeLine(doc, key + '=' + valueText));
    }
  } else {
    if (!doc.lines.empty()) Terminate(doc, doc.lines.back(), true);
    doc.lines.push_back(MakeLine(doc, '[' + section + ']'));
    doc.lines.push_back(MakeLine(doc, key + '=' + valueText));
  }
  return ReplaceFile(file, Serialize(doc), reason);
}

std::uint32_t ParseNumber(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  std::uint32_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    number = number * 10u + static_cast<std::uint32_t>(value[i] - '0');
  return number;
}

}  // namespace profile

}  // namespace halvix
