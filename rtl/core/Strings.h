// The class library's string lists: TStrings (lines with attached object references, name=value pairs, text and
// delimited-text forms) and TStringList (sorting, duplicates, case sensitivity, optional ownership of the objects).
// Lists are persisted by other code as arrays, so they publish nothing; Count, Text and CommaText are public.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/core/Classes.h"
#include "rtl/core/Events.h"

namespace rtl {

class TStrings : public TPersistent {
  RTL_CLASS(TStrings, TPersistent, "System.Classes")

 public:
  struct TStringItem {
    std::string Text;
    TObject* Object = nullptr;
  };

  // A run of items whose text is made only when a list holding them is first looked at: a writer that records
  // thousands of items hands them over this way, so they cost nothing until they are read, and lists that copy
  // one another share them instead of copying their text.
  class TDeferredItems {
   public:
    virtual ~TDeferredItems() = default;
    // Appends the items [first, first + count) in order. It must not look at any list itself. When it throws, the list
    // drops the items it appended and keeps the run deferred, whole, to make again at its next look.
    virtual void MakeItems(int first, int count, std::vector<TStringItem>& items) const = 0;
  };

  TStrings() = default;

  int Count() const { return static_cast<int>(Items().size()); }
  // Index errors raise EListError "List index out of bounds (n)".
  const std::string& Strings(int index) const;
  virtual void SetStrings(int index, std::string s);
  // The objects are references: a TStrings never frees them.
  TObject* Objects(int index) const;
  void SetObjects(int index, TObject* obj);

  // The index the string landed at.
  int Add(std::string s) { return AddObject(std::move(s), nullptr); }
  virtual int AddObject(std::string s, TObject* obj);
  // Appends "name=value" (with NameValueSeparator); returns the list so calls can be chained.
  TStrings& AddPair(std::string_view name, std::string_view value, TObject* obj = nullptr);
  void Insert(int index, std::string s) { InsertObject(index, std::move(s), nullptr); }
  virtual void InsertObject(int index, std::string s, TObject* obj);
  virtual void Delete(int index);
  virtual void Clear();
  void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  // Appends the items of another list, or of this one, as AddObject of each would, firing OnChange once. An owning
  // list never holds an object twice: one that holds an object and would keep its own items again when added to
  // itself (it is not sorted, or sorted with dupAccept) raises EListError "An owning list cannot hold an object twice"
  // and stays as it was.
  void AddStrings(const TStrings& strings);
  // Appends the items [first, first + count) of the source, as count calls of AddObject would, firing OnChange
  // once. The list makes their text when it is next looked at (Count included); a sorted or owning list, which
  // places or owns each item, makes and adds them at once. A count of 0 or less adds nothing. A null source raises
  // EArgumentException, and a run that ends past INT_MAX or would make the list longer than INT_MAX items raises
  // EArgumentOutOfRangeException "Argument out of range"; either leaves the list as it was.
  void AddDeferred(const std::shared_ptr<const TDeferredItems>& source, int first, int count);
  // Adds the items of another list as AddStrings does, without copying their text, and leaves that list empty.
  // The objects go along as references: an owning source list frees none of them. When this list cannot grow to hold
  // the items, both lists stay as they were; a move that stops part-way (this sorted list refuses a duplicate, or runs
  // out of memory placing an item) leaves the items not taken in the source, in order and with their objects. The
  // source's OnChange fires before this list's; when it throws, this list still takes the items over, then the
  // exception reaches the caller; that handler must not free this list.
  void MoveStrings(TStrings& source);
  // Empties the list and hands its strings over, so that their buffers can be filled again elsewhere. The objects
  // are dropped as references: an owning list frees none of them.
  std::vector<std::string> ExtractStrings();
  // Copies the strings, their objects and the text settings (separators, quote char, line break) of another
  // TStrings; any other source raises EConvertError.
  void Assign(const TPersistent* source) override;

  // -1 when absent. Letter case is ignored (ASCII) unless the list is a case-sensitive TStringList.
  virtual int IndexOf(std::string_view s) const;
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(const TObject* obj) const;

  // The text before the first NameValueSeparator; "" for an item without one.
  std::string Names(int index) const;
  // The text after the first NameValueSeparator; "" for an item without one.
  std::string ValueFromIndex(int index) const;
  std::string Values(std::string_view name) const;
  // Replaces the entry of that name or appends "name=value"; an empty value deletes the entry.
  void SetValues(std::string_view name, std::string_view value);

  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  // Only the delimiter separates items, blanks are item text, and only items holding the delimiter or the quote
  // char are quoted.
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool strict) { FStrictDelimiter = strict; }
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string lineBreak) { FLineBreak = std::move(lineBreak); }

  // Every item followed by LineBreak.
  std::string Text() const;
  // Replaces the items with the lines of the text. While LineBreak is made of CR and LF only (the default), a
  // line ends at CR LF, LF or CR, whichever the text uses; any other LineBreak is split on as written.
  void SetText(const std::string& text);
  // The items joined by Delimiter. An item that holds the delimiter, the quote char or, unless StrictDelimiter, a
  // blank (any byte up to ' ': NUL and the control chars too) is written in QuoteChar, its quote chars doubled.
  std::string DelimitedText() const;
  // Replaces the items with those of delimited text. Every byte is text, NUL included; outside quotes, blanks
  // separate items unless StrictDelimiter. Text that DelimitedText wrote reads back to the same items, unless
  // StrictDelimiter is off and the delimiter or the quote char is itself a blank.
  void SetDelimitedText(const std::string& text);
  // The delimited text with ',' and '"' whatever Delimiter and QuoteChar are.
  std::string CommaText() const;
  void SetCommaText(const std::string& text);

  // Changes made between BeginUpdate and the matching EndUpdate fire OnChange once, at the outermost EndUpdate.
  // The update is over before OnChange fires, so one whose handler throws has ended all the same.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Same strings in the same order, letter case counting; objects are not compared.
  bool Equals(const TStrings& strings) const;
  std::vector<std::string> ToStringArray() const;

  // Fired after every change made outside an update.
  TNotifyEvent OnChange;

  static void Describe(TClassBuilder<TStrings>& b);

 protected:
  // Whether two strings are the same item (IndexOf, IndexOfName): CompareText here.
  virtual int CompareStrings(std::string_view s1, std::string_view s2) const;
  void Changed();
  // Empties the list as Clear does. Given an empty removed, the items go there before OnChange fires: moved over when
  // removed has room for them, so that the list keeps its buffer for what it holds next, or else along with the
  // buffer. It needs no memory.
  void ClearItems(std::vector<TStringItem>* removed);
  // Adds the item as AddObject does; MoveStrings adds this way. A list that fails to place it (refuses it, or runs out
  // of memory) does so before taking its text, so that the item stays whole. A subclass that refuses items in its
  // AddObject refuses them here too, before it takes the text: a sorted TStringList adds here without AddObject.
  virtual void AddItem(TStringItem& item);
  // Rearranges the items so that position i holds the item that was at order[i]; OnChange is the caller's to fire.
  // It fails, if at all, before it moves an item.
  void Reorder(const std::vector<int>& order);

 private:
  // Keeps an update open for the length of a bulk change, also when the change throws. Ending it fires OnChange,
  // whose exception reaches the caller as it does from a single change; when the change itself is throwing, its
  // exception is the one that goes on and the handler's is dropped.
  class TUpdateScope {
   public:
    explicit TUpdateScope(TStrings& strings) : FStrings(strings), FExceptions(std::uncaught_exceptions()) {
      FStrings.BeginUpdate();
    }
    ~TUpdateScope() noexcept(false) {
      if (std::uncaught_exceptions() == FExceptions) {
        FStrings.EndUpdate();
        return;
      }
      try {
        FStrings.EndUpdate();
      } catch (...) {
        // The change's own exception is on its way out; the handler's gives way to it.
      }
    }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TStrings& FStrings;
    int FExceptions;
  };

  // The items, their deferred run made first.
  const std::vector<TStringItem>& Items() const {
    if (FDeferredCount.load(std::memory_order_acquire) != 0) MakeDeferredItems();
    return FItems;
  }
  std::vector<TStringItem>& Items() {
    if (FDeferredCount.load(std::memory_order_acquire) != 0) MakeDeferredItems();
    return FItems;
  }
  void MakeDeferredItems() const;
  void DropDeferredItems();
  // The target's items become a copy of these; a deferred run is shared, not made.
  void CopyItemsTo(TStrings& target) const;
  void CheckIndex(int index) const;
  bool TakesItemsInOrder() const;
  std::string DelimitedTextWith(char delimiter, char quoteChar) const;
  void SetDelimitedTextWith(std::string_view text, char delimiter, char quoteChar);

  // FItems, then a deferred run of FDeferredCount items of FDeferred from FDeferredFirst on. Looking at a list
  // makes the run under a lock, so a list that several threads only read stays safe to read.
  mutable std::vector<TStringItem> FItems;
  mutable std::shared_ptr<const TDeferredItems> FDeferred;
  mutable int FDeferredFirst = 0;
  mutable std::atomic<int> FDeferredCount{0};
  int FUpdateCount = 0;
  char FNameValueSeparator = '=';
  char FDelimiter = ',';
  char FQuoteChar = '"';
  bool FStrictDelimiter = false;
  // The class library ends lines with CR LF on Windows; on Linux the platform's line break is LF.
  std::string FLineBreak = "\n";
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
  RTL_CLASS(TStringList, TStrings, "System.Classes")

 public:
  using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

  // An owning list frees the object of every item it deletes or clears, and those it still holds when freed; clearing
  // or freeing it needs no memory.
  explicit TStringList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~TStringList() override;

  // A sorted list places what is added at its sorted position and refuses positional changes (Insert, Move,
  // SetStrings) with EListError "Operation not allowed on sorted list". Setting Sorted sorts the list.
  bool Sorted() const { return FSorted; }
  void SetSorted(bool sorted);
  // What Add does with a string the sorted list already holds: dupIgnore gives the existing index without adding
  // (the object passed stays the caller's), dupError raises EListError "String list does not allow
  // duplicates". An unsorted list accepts every string.
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates duplicates) { FDuplicates = duplicates; }
  // Off: items compare with CompareText and sort with AnsiCompareText. On: both with CompareStr.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool caseSensitive);
  bool OwnsObjects() const { return FOwnsObjects; }
  // A list made owning makes a deferred run it holds at once, as AddDeferred does for an owning list; when making it
  // fails (memory, or what the run's source raises), the exception reaches the caller and the list stays as it was,
  // not owning, its run still deferred.
  void SetOwnsObjects(bool ownsObjects);

  // Binary search in the sort order: true when found. Index is the first match, or else where the string would
  // be inserted. Meaningful on a sorted list only.
  bool Find(std::string_view s, int& index) const;
  // Both leave an already sorted list as it is.
  void Sort();
  void CustomSort(const TStringListSortCompare& compare);

  int AddObject(std::string s, TObject* obj) override;
  void InsertObject(int index, std::string s, TObject* obj) override;
  void SetStrings(int index, std::string s) override;
  void Delete(int index) override;
  void Clear() override;
  void Move(int curIndex, int newIndex) override;
  int IndexOf(std::string_view s) const override;

 protected:
  int CompareStrings(std::string_view s1, std::string_view s2) const override;
  void AddItem(TStringItem& item) override;

 private:
  int CompareForSort(std::string_view s1, std::string_view s2) const;
  static int CompareItemsForSort(TStringList& list, int index1, int index2);
  // Puts the items in the order of compare without firing OnChange, whatever Sorted says; false when there are too
  // few to sort. It fails, if at all, before it moves an item.
  bool SortItems(const TStringListSortCompare& compare);
  int AddSorted(TStringItem& item);
  void CheckUnsorted() const;

  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects;
};

}  // namespace rtl
