/*
 * Keeps an INI file in memory as a preamble plus sections of raw lines, so comments, blank lines
 * and spacing in untouched lines survive a rewrite. The constructor parses the whole file once.
 * Reads find a section through the name index, then scan its lines for the key on every call. Each
 * change edits a copy of the content, and Commit renders that copy and writes the file before the
 * copy replaces FContent, so a write that fails (other than EFolderFlushError) leaves the object
 * unchanged.
 */
#include "rtl/os/IniFiles.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "rtl/core/SysUtils.h"
#include "rtl/os/Files.h"

namespace rtl {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed, not '\r'; Parse removes the '\r' of CRLF lines itself.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Gives false for an empty text, so the validators test emptiness on their own.
bool HasOuterBlank(std::string_view s) {
  return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// The name of a section header ("[name]"); nothing when the line is no header.
std::optional<std::string_view> HeaderName(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  if (text.empty() || text.front() != '[') return std::nullopt;
  // The last ']' closes the name, so "[ main ] ; note" gives "main" and "[a]b]" gives "a]b"; text
  // after it is dropped.
  const std::size_t close = text.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimBlanks(text.substr(1, close - 1));
}

struct TEntry {
  std::string_view Key;
  std::string_view Value;  // as stored: still in quotes when it was written in them
};

// A "key=value" line; nothing for comments, blank lines and lines without a key.
std::optional<TEntry> ParseEntry(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  if (text.empty() || text.front() == ';' || text.front() == '#') return std::nullopt;
  // The first '=' splits the line, so a value may hold more: "a=b=c" gives key "a" and value
  // "b=c".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = TrimBlanks(text.substr(0, equals));
  if (key.empty()) return std::nullopt;
  return TEntry{key, TrimBlanks(text.substr(equals + 1))};
}

// A value in double quotes keeps the blanks at its ends and a quote pair of its own.
std::string Unquote(std::string_view stored) {
  // Strips a single pair only when both ends are quotes: a stored "\" x \"" reads as " x ", while
  // a lone "\"" stays as it is.
  if (stored.size() >= 2 && stored.front() == '"' && stored.back() == '"') stored = stored.substr(1, stored.size() - 2);
  return std::string(stored);
}

std::string Quote(std::string_view value) {
  // ParseEntry trims blanks at the ends, so such values are quoted to keep them. A value already
  // wrapped in quotes gets another pair, so Unquote returns it whole: "\"a\"" is stored as
  // "\"\"a\"\"".
  const bool quoted = !value.empty() && (HasOuterBlank(value) || (value.front() == '"' && value.back() == '"'));
  return quoted ? "\"" + std::string(value) + "\"" : std::string(value);
}

void Check(bool valid, const char* what, std::string_view text) {
  if (!valid) throw EIniFileException("Invalid INI " + std::string(what) + " \"" + std::string(text) + "\"");
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::error_code ec;
  // exists with an error_code gives false when it fails, so such a file is treated as missing and
  // starts empty.
  if (std::filesystem::exists(FFileName, ec)) FContent = Parse(ReadAllText(FFileName));
}

TIniFile::~TIniFile() = default;

bool TIniFile::IsValidSectionName(std::string_view name) {
  return !name.empty() && name.find(']') == std::string_view::npos && !HasLineBreak(name) && !HasOuterBlank(name);
}

bool TIniFile::IsValidIdent(std::string_view ident) {
  return !ident.empty() && ident.find('=') == std::string_view::npos && !HasLineBreak(ident) && !HasOuterBlank(ident) &&
         ident.front() != ';' && ident.front() != '#' && ident.front() != '[';
}

bool TIniFile::IsValidValue(std::string_view value) {
  return !HasLineBreak(value);
}

TIniFile::TContent TIniFile::Parse(const std::string& text) {
  TContent content;
  // Lines go to the preamble until the first header.
  std::vector<std::string>* lines = &content.Preamble;
  std::size_t start = 0;
  // A final "\n" yields no empty last line, because the loop stops at the end of the text.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Render writes only '\n', so a CRLF file becomes LF on its first change.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    // Header lines are not stored; Render rebuilds "[Name]" from the name as first spelled, so
    // blanks inside the brackets and any text after ']' are lost on a rewrite.
    if (const auto name = HeaderName(line)) {
      // A section that comes again is read as one with the first.
      lines = &Section(content, *name).Lines;
    } else {
      lines->emplace_back(line);
    }
  }
  return content;
}

std::string TIniFile::Render(const TContent& content) {
  std::string text;
  for (const std::string& line : content.Preamble) text.append(line).push_back('\n');
  for (const TSection& section : content.Sections) {
    // Sections are written in the order they were first seen, each right after its header.
    text.append("[").append(section.Name).append("]\n");
    for (const std::string& line : section.Lines) text.append(line).push_back('\n');
  }
  return text;
}

const TIniFile::TSection* TIniFile::FindSection(const TContent& content, std::string_view name) {
  const auto found = content.Index.find(name);
  return found == content.Index.end() ? nullptr : &content.Sections[found->second];
}

TIniFile::TSection& TIniFile::Section(TContent& content, std::string_view name) {
  // The position is taken from size() before push_back, so it equals the new section's slot. The
  // returned reference may move when a later section is added; callers take a fresh one after each
  // call.
  const auto [at, added] = content.Index.try_emplace(std::string(name), content.Sections.size());
  if (added) content.Sections.push_back(TSection{std::string(name), {}});
  return content.Sections[at->second];
}

TIniFile::TSection* TIniFile::FindSection(TContent& content, std::string_view name) {
  return const_cast<TSection*>(FindSection(static_cast<const TContent&>(content), name));
}

int TIniFile::FindEntry(const TSection& section, std::string_view ident) {
  // First match wins. With a duplicate key, only the first line is read, changed or deleted.
  for (std::size_t i = 0; i < section.Lines.size(); ++i) {
    const auto entry = ParseEntry(section.Lines[i]);
    if (entry && SameText(entry->Key, ident)) return static_cast<int>(i);
  }
  return -1;
}

void TIniFile::Commit(TContent content) {
  try {
    // FContent changes only after the write returns, so any other exception leaves the object as
    // it was.
    WriteAllTextAtomic(FFileName, Render(content));
  } catch (const EFolderFlushError&) {
    // The file holds the new content all the same: the object follows it, so the next change keeps this one.
    FContent = std::move(content);
    throw;
  }
  FContent = std::move(content);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident,
                                 std::string_view defaultValue) const {
  const TSection* found = FindSection(FContent, section);
  const int index = found ? FindEntry(*found, ident) : -1;
  if (index < 0) return std::string(defaultValue);
  // FindEntry found the line through ParseEntry, so parsing it again yields an entry.
  return Unquote(ParseEntry(found->Lines[static_cast<std::size_t>(index)])->Value);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  Check(IsValidSectionName(section), "section name", section);
  Check(IsValidIdent(ident), "key", ident);
  Check(IsValidValue(value), "value (a line break) for key", ident);
  // The checks come before the copy, and edits go to the copy only until Commit succeeds.
  TContent next = FContent;
  TSection* target = FindSection(next, section);
  if (!target) {
    // One blank line sets a new section apart from what comes before it.
    std::vector<std::string>* before = next.Sections.empty() ? &next.Preamble : &next.Sections.back().Lines;
    // headerLast means the last section has no lines at all, so its header would sit directly
    // above the new one. Example: an empty preamble with no sections gains no blank line, while a
    // preamble ending in "; c" gains one.
    const bool headerLast = !next.Sections.empty() && before->empty();
    if (headerLast || (!before->empty() && !TrimBlanks(before->back()).empty())) before->emplace_back();
    target = &Section(next, section);
  }
  const int index = FindEntry(*target, ident);
  if (index >= 0) {
    std::string& line = target->Lines[static_cast<std::size_t>(index)];
    // Keeps the key as spelled in the file but rewrites the whole line: "Key = v ; x" becomes
    // "Key=new".
    line = std::string(ParseEntry(line)->Key) + "=" + Quote(value);
  } else {
    // After the section's last line that is not blank, so that blank lines keep separating the sections.
    auto last = std::find_if(target->Lines.rbegin(), target->Lines.rend(),
                             [](const std::string& line) { return !TrimBlanks(line).empty(); });
    // base() of the found reverse iterator is the slot just after that line. For lines ["a=1", "",
    // ""] the new entry goes to index 1; when every line is blank it goes first.
    target->Lines.insert(last.base(), std::string(ident) + "=" + Quote(value));
  }
  Commit(std::move(next));
}

void TIniFile::ReadSections(TStrings& strings) const {
  strings.Clear();
  for (const TSection& section : FContent.Sections) strings.Add(section.Name);
}

void TIniFile::ReadSection(std::string_view section, TStrings& idents) const {
  idents.Clear();
  const TSection* found = FindSection(FContent, section);
  if (!found) return;
  for (const std::string& line : found->Lines)
    if (const auto entry = ParseEntry(line)) idents.Add(std::string(entry->Key));
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(FContent, section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const TSection* found = FindSection(FContent, section);
  return found && FindEntry(*found, ident) >= 0;
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  const TSection* found = FindSection(FContent, section);
  const int index = found ? FindEntry(*found, ident) : -1;
  if (index < 0) return;
  TContent next = FContent;
  // The copy is identical to FContent, so the index found there is valid in it.
  auto& lines = FindSection(next, section)->Lines;
  lines.erase(lines.begin() + index);
  Commit(std::move(next));
}

void TIniFile::EraseSection(std::string_view section) {
  const TSection* found = FindSection(FContent, section);
  if (!found) return;
  // The position comes from pointer arithmetic on Sections.
  const auto erased = static_cast<std::size_t>(found - FContent.Sections.data());
  TContent next = FContent;
  next.Sections.erase(next.Sections.begin() + static_cast<std::ptrdiff_t>(erased));
  next.Index.erase(next.Index.find(section));
  // Positions after the erased slot shift down by one to match Sections: erasing slot 1 of 3 turns
  // position 2 into 1.
  for (auto& [name, position] : next.Index)
    if (position > erased) --position;
  Commit(std::move(next));
}

}  // namespace rtl
