// INI files: named sections of "key=value" lines. The file is read whole when the object is made; every change
// replaces the file at once, atomically, so a failed write leaves the file (and the object) as they were. Only a
// folder that cannot be flushed once the file is replaced (EFolderFlushError) leaves the change in both.
// The rules of the form are in rtl/README.md ("INI files").
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rtl/core/Exception.h"
#include "rtl/core/Object.h"
#include "rtl/core/Strings.h"

namespace rtl {

// A section name, key or value that the form cannot hold.
RTL_EXCEPTION(EIniFileException, Exception);

class TIniFile : public TObject {
  RTL_CLASS(TIniFile, TObject, "System.IniFiles")

 public:
  // Reads the file when it exists; a missing file is an empty one. EFOpenError or EReadError when it exists and
  // cannot be read.
  explicit TIniFile(std::string fileName);
  ~TIniFile() override;

  const std::string& FileName() const { return FFileName; }

  // Section names and keys compare with ASCII letters folded to one case.
  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) const;
  // Sets the value, adding the section and the key when they are missing, and replaces the file. Raises
  // EIniFileException for a name or value the form cannot hold (see IsValidSectionName, IsValidIdent,
  // IsValidValue), EFCreateError or EWriteError when the file cannot be written (EFolderFlushError, an EWriteError,
  // when its folder cannot be flushed after the file was replaced: the object then holds the value, as the file does).
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // The section names in file order, spelled as in the file.
  void ReadSections(TStrings& strings) const;
  // The keys of a section in file order.
  void ReadSection(std::string_view section, TStrings& idents) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // Both replace the file when they change something; they raise what WriteString raises for the file.
  void DeleteKey(std::string_view section, std::string_view ident);
  void EraseSection(std::string_view section);

  // Not empty, no "]", no line break, no blank at either end.
  static bool IsValidSectionName(std::string_view name);
  // Not empty, no "=", no line break, no blank at either end, not starting with ";", "#" or "[".
  static bool IsValidIdent(std::string_view ident);
  // No line break; any length.
  static bool IsValidValue(std::string_view value);

 private:
  struct TSection {
    std::string Name;
    std::vector<std::string> Lines;  // as in the file: entries, comments and blank lines
  };
  struct TContent {
    std::vector<std::string> Preamble;  // lines before the first section
    std::vector<TSection> Sections;
    // The position of each section in Sections by its name, ASCII letters folded: a file with many sections is
    // read and looked up without walking them all.
    std::unordered_map<std::string, std::size_t, TNameHash, TNameEqual> Index;
  };

  static TContent Parse(const std::string& text);
  static std::string Render(const TContent& content);
  static const TSection* FindSection(const TContent& content, std::string_view name);
  static TSection* FindSection(TContent& content, std::string_view name);
  // The section of that name, added at the end when there is none.
  static TSection& Section(TContent& content, std::string_view name);
  // The index of the line holding the key; -1 when there is none.
  static int FindEntry(const TSection& section, std::string_view ident);
  // Writes the changed content to the file, then keeps it.
  void Commit(TContent content);

  std::string FFileName;
  TContent FContent;
};

}  // namespace rtl
