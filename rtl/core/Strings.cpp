#include "rtl/core/Strings.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>
#include <new>
#include <numeric>

#include "rtl/core/Generics.h"
#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void DuplicateError() {
  throw EListError("String list does not allow duplicates");
}

// The items an owning list has removed: their objects are freed with them.
struct TOwnedItems {
  std::vector<TStrings::TStringItem> Items;
  TOwnedItems() = default;
  TOwnedItems(const TOwnedItems&) = delete;
  TOwnedItems& operator=(const TOwnedItems&) = delete;
  ~TOwnedItems() {
    for (const auto& item : Items) delete item.Object;
  }
};

// One lock for the deferred runs of every list: a run is made once per list and rarely, and making one looks at no
// other list.
std::mutex& DeferredLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

}  // namespace

// ---- TStrings ------------------------------------------------------------------------------------------------------

void TStrings::MakeDeferredItems() const {
  std::lock_guard guard(DeferredLock());
  const int count = FDeferredCount.load(std::memory_order_relaxed);
  if (count == 0) return;
  const std::size_t held = FItems.size();
  FItems.reserve(held + static_cast<std::size_t>(count));
  try {
    FDeferred->MakeItems(FDeferredFirst, count, FItems);
  } catch (...) {
    // The run stays deferred, whole, for the next look to make again.
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(held), FItems.end());
    throw;
  }
  FDeferred.reset();
  FDeferredCount.store(0, std::memory_order_release);
}

void TStrings::DropDeferredItems() {
  FDeferred.reset();
  FDeferredCount.store(0, std::memory_order_release);
}

void TStrings::CopyItemsTo(TStrings& target) const {
  if (FDeferredCount.load(std::memory_order_acquire) == 0) {
    target.FItems = FItems;
    target.DropDeferredItems();
    return;
  }
  // Another thread may be making this list's run meanwhile.
  std::lock_guard guard(DeferredLock());
  target.FItems = FItems;
  target.FDeferred = FDeferred;
  target.FDeferredFirst = FDeferredFirst;
  target.FDeferredCount.store(FDeferredCount.load(std::memory_order_relaxed), std::memory_order_release);
}

void TStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
}

const std::string& TStrings::Strings(int index) const {
  CheckIndex(index);
  return Items()[static_cast<std::size_t>(index)].Text;
}

void TStrings::SetStrings(int index, std::string s) {
  CheckIndex(index);
  Items()[static_cast<std::size_t>(index)].Text = std::move(s);
  Changed();
}

TObject* TStrings::Objects(int index) const {
  CheckIndex(index);
  return Items()[static_cast<std::size_t>(index)].Object;
}

void TStrings::SetObjects(int index, TObject* obj) {
  CheckIndex(index);
  Items()[static_cast<std::size_t>(index)].Object = obj;
  Changed();
}

int TStrings::AddObject(std::string s, TObject* obj) {
  const int index = Count();
  TStrings::InsertObject(index, std::move(s), obj);
  return index;
}

TStrings& TStrings::AddPair(std::string_view name, std::string_view value, TObject* obj) {
  std::string entry(name);
  entry += FNameValueSeparator;
  entry += value;
  AddObject(std::move(entry), obj);
  return *this;
}

void TStrings::InsertObject(int index, std::string s, TObject* obj) {
  if (index < 0 || index > Count()) ListIndexError(index);
  FItems.insert(FItems.begin() + index, TStringItem{std::move(s), obj});
  Changed();
}

void TStrings::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrings::Clear() {
  ClearItems(nullptr);
}

void TStrings::ClearItems(std::vector<TStringItem>* removed) {
  if (FItems.empty() && FDeferredCount.load(std::memory_order_relaxed) == 0) return;
  if (removed && removed->capacity() < FItems.size()) {
    removed->swap(FItems);
  } else {
    if (removed) std::move(FItems.begin(), FItems.end(), std::back_inserter(*removed));
    FItems.clear();
  }
  DropDeferredItems();
  Changed();
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
  Changed();
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  TStringItem item = std::move(FItems[static_cast<std::size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

void TStrings::AddStrings(const TStrings& strings) {
  if (&strings == this) {
    const std::vector<TStringItem>& items = Items();
    const auto* list = dynamic_cast<const TStringList*>(this);
    // A sorted list that ignores or refuses duplicates keeps none of its own items again.
    if (list && list->OwnsObjects() && (!list->Sorted() || list->Duplicates() == dupAccept) &&
        std::any_of(items.begin(), items.end(), [](const TStringItem& item) { return item.Object != nullptr; }))
      throw EListError("An owning list cannot hold an object twice");
    // A copy, so that a list can be added to itself.
    TStrings copy;
    copy.FItems = items;
    MoveStrings(copy);
    return;
  }
  TUpdateScope update(*this);
  const std::vector<TStringItem>& items = strings.Items();
  std::vector<TStringItem>& mine = Items();
  mine.reserve(mine.size() + items.size());
  for (const auto& item : items) AddObject(item.Text, item.Object);
}

void TStrings::AddDeferred(const std::shared_ptr<const TDeferredItems>& source, int first, int count) {
  if (count <= 0) return;
  if (!source) throw EArgumentException("No source of deferred items");
  const int pending = FDeferredCount.load(std::memory_order_relaxed);
  // Indexes and Count are ints: the run must end, and the list must end up, where an int still counts.
  const std::size_t held = FItems.size() + static_cast<std::size_t>(pending);
  if (first > INT_MAX - count || held + static_cast<std::size_t>(count) > static_cast<std::size_t>(INT_MAX))
    detail::ArgumentOutOfRange();
  if (pending != 0 && FDeferred == source && FDeferredFirst + pending == first) {
    FDeferredCount.store(pending + count, std::memory_order_release);
  } else if (TakesItemsInOrder()) {
    Items();
    FDeferred = source;
    FDeferredFirst = first;
    FDeferredCount.store(count, std::memory_order_release);
  } else {
    std::vector<TStringItem> items;
    source->MakeItems(first, count, items);
    TUpdateScope update(*this);
    for (auto& item : items) AddObject(std::move(item.Text), item.Object);
    return;
  }
  Changed();
}

// Whether the items of a list can be replaced wholesale: a sorted string list places each item, and an owning
// one frees the objects of the items it drops.
bool TStrings::TakesItemsInOrder() const {
  const auto* list = dynamic_cast<const TStringList*>(this);
  return !list || (!list->Sorted() && !list->OwnsObjects());
}

std::vector<std::string> TStrings::ExtractStrings() {
  std::vector<std::string> strings;
  strings.reserve(Items().size());
  for (auto& item : FItems) strings.push_back(std::move(item.Text));
  FItems.clear();
  Changed();
  return strings;
}

void TStrings::MoveStrings(TStrings& source) {
  if (&source == this) return;
  // The source hears of the move once the items are here, and before this list does; when its handler throws, the move
  // stands and then the caller hears of the failure.
  std::exception_ptr sourceFailed;
  auto sourceChanged = [&] {
    try {
      source.Changed();
    } catch (...) {
      sourceFailed = std::current_exception();
    }
  };
  if (FItems.empty() && FDeferredCount.load(std::memory_order_relaxed) == 0 && TakesItemsInOrder()) {
    // Taken over as they are, the deferred run still deferred.
    FItems.swap(source.FItems);
    FDeferred = std::move(source.FDeferred);
    FDeferredFirst = source.FDeferredFirst;
    FDeferredCount.store(source.FDeferredCount.load(std::memory_order_relaxed), std::memory_order_release);
    source.DropDeferredItems();
    sourceChanged();
    Changed();
  } else {
    // Taken one by one from the source's own storage, so that an item this list refuses, and every one after it, stays
    // there with its object.
    std::vector<TStringItem>& items = source.Items();
    std::vector<TStringItem>& mine = Items();
    mine.reserve(mine.size() + items.size());
    TUpdateScope update(*this);
    std::size_t taken = 0;
    try {
      for (; taken < items.size(); ++taken) AddItem(items[taken]);
    } catch (...) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(taken));
      // The refusal goes on; the source handler's own error gives way to it.
      if (taken != 0) sourceChanged();
      throw;
    }
    items.clear();
    sourceChanged();
  }
  if (sourceFailed) std::rethrow_exception(sourceFailed);
}

void TStrings::AddItem(TStringItem& item) {
  AddObject(std::move(item.Text), item.Object);
}

void TStrings::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TStrings*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  TUpdateScope update(*this);
  FNameValueSeparator = other->FNameValueSeparator;
  FDelimiter = other->FDelimiter;
  FQuoteChar = other->FQuoteChar;
  FStrictDelimiter = other->FStrictDelimiter;
  FLineBreak = other->FLineBreak;
  if (TakesItemsInOrder()) {
    // Copied over the items this list had, whose text buffers are reused; a deferred run is shared.
    other->CopyItemsTo(*this);
    return;
  }
  Clear();
  AddStrings(*other);
}

int TStrings::CompareStrings(std::string_view s1, std::string_view s2) const {
  return CompareText(s1, s2);
}

// Both item comparisons (CompareText, CompareStr) tell strings of different byte lengths apart, so the length is
// checked first: it keeps linear look-ups in long lists cheap.
int TStrings::IndexOf(std::string_view s) const {
  const std::vector<TStringItem>& items = Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& text = items[i].Text;
    if (text.size() == s.size() && CompareStrings(text, s) == 0) return static_cast<int>(i);
  }
  return -1;
}

int TStrings::IndexOfName(std::string_view name) const {
  const std::vector<TStringItem>& items = Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& text = items[i].Text;
    const std::size_t separator = text.find(FNameValueSeparator);
    if (separator == name.size() && CompareStrings(std::string_view(text).substr(0, separator), name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
  const std::vector<TStringItem>& items = Items();
  auto it = std::find_if(items.begin(), items.end(), [&](const TStringItem& item) { return item.Object == obj; });
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

std::string TStrings::Names(int index) const {
  const std::string& text = Strings(index);
  const std::size_t separator = text.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : text.substr(0, separator);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& text = Strings(index);
  const std::size_t separator = text.find(FNameValueSeparator);
  return separator == std::string::npos ? std::string() : text.substr(separator + 1);
}

std::string TStrings::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string entry(name);
  entry += FNameValueSeparator;
  entry += value;
  if (index < 0)
    Add(std::move(entry));
  else
    SetStrings(index, std::move(entry));
}

std::string TStrings::Text() const {
  std::string text;
  for (const auto& item : Items()) {
    text += item.Text;
    text += FLineBreak;
  }
  return text;
}

void TStrings::SetText(const std::string& text) {
  TUpdateScope update(*this);
  Clear();
  const bool anyLineEnd = FLineBreak.find_first_not_of("\r\n") == std::string::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = anyLineEnd ? text.find_first_of("\r\n", pos) : text.find(FLineBreak, pos);
    if (end == std::string::npos) {
      Add(text.substr(pos));
      break;
    }
    Add(text.substr(pos, end - pos));
    if (!anyLineEnd)
      pos = end + FLineBreak.size();
    else if (text.compare(end, 2, "\r\n") == 0)
      pos = end + 2;
    else
      pos = end + 1;
  }
}

std::string TStrings::DelimitedTextWith(char delimiter, char quoteChar) const {
  const std::vector<TStringItem>& items = Items();
  if (items.size() == 1 && items[0].Text.empty()) return std::string(2, quoteChar);
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += delimiter;
    const std::string& item = items[i].Text;
    const bool quote = std::any_of(item.begin(), item.end(), [&](char c) {
      return c == delimiter || c == quoteChar || (!FStrictDelimiter && IsBlank(c));
    });
    if (!quote) {
      text += item;
      continue;
    }
    text += quoteChar;
    for (char c : item) {
      if (c == quoteChar) text += quoteChar;
      text += c;
    }
    text += quoteChar;
  }
  return text;
}

void TStrings::SetDelimitedTextWith(std::string_view text, char delimiter, char quoteChar) {
  TUpdateScope update(*this);
  Clear();
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    if (FStrictDelimiter) return;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    std::string item;
    if (text[pos] == quoteChar) {
      // A doubled quote char stands for one; an unterminated quoted item takes the rest of the text.
      for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == quoteChar) {
          if (pos + 1 >= text.size() || text[pos + 1] != quoteChar) {
            ++pos;
            break;
          }
          ++pos;
        }
        item += text[pos];
      }
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] != delimiter && (FStrictDelimiter || !IsBlank(text[pos]))) ++pos;
      item = text.substr(start, pos - start);
    }
    Add(std::move(item));
    skipBlanks();
    if (pos < text.size() && text[pos] == delimiter) {
      if (pos + 1 == text.size()) Add(std::string());
      ++pos;
      skipBlanks();
    }
  }
}

std::string TStrings::DelimitedText() const {
  return DelimitedTextWith(FDelimiter, FQuoteChar);
}

void TStrings::SetDelimitedText(const std::string& text) {
  SetDelimitedTextWith(text, FDelimiter, FQuoteChar);
}

std::string TStrings::CommaText() const {
  return DelimitedTextWith(',', '"');
}

void TStrings::SetCommaText(const std::string& text) {
  SetDelimitedTextWith(text, ',', '"');
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Changed();
}

void TStrings::Changed() {
  if (FUpdateCount == 0) OnChange(this);
}

void TStrings::Reorder(const std::vector<int>& order) {
  std::vector<TStringItem> items;
  items.reserve(Items().size());
  for (int from : order) items.push_back(std::move(FItems[static_cast<std::size_t>(from)]));
  FItems = std::move(items);
}

bool TStrings::Equals(const TStrings& strings) const {
  const std::vector<TStringItem>& mine = Items();
  const std::vector<TStringItem>& theirs = strings.Items();
  return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                    [](const TStringItem& a, const TStringItem& b) { return a.Text == b.Text; });
}

std::vector<std::string> TStrings::ToStringArray() const {
  const std::vector<TStringItem>& items = Items();
  std::vector<std::string> result;
  result.reserve(items.size());
  for (const auto& item : items) result.push_back(item.Text);
  return result;
}

void TStrings::Describe(TClassBuilder<TStrings>& b) {
  b.public_("Count", &TStrings::Count)
      .public_("Text", &TStrings::Text, &TStrings::SetText)
      .public_("CommaText", &TStrings::CommaText, &TStrings::SetCommaText);
}

// ---- TStringList ---------------------------------------------------------------------------------------------------

// A list being freed has no use for its buffer: its items leave with it, which needs no memory.
TStringList::~TStringList() {
  OnChange.Clear();
  if (FOwnsObjects) {
    TOwnedItems removed;
    ClearItems(&removed.Items);
  }
}

void TStringList::CheckUnsorted() const {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
}

int TStringList::CompareStrings(std::string_view s1, std::string_view s2) const {
  return FCaseSensitive ? CompareStr(s1, s2) : CompareText(s1, s2);
}

int TStringList::CompareForSort(std::string_view s1, std::string_view s2) const {
  return FCaseSensitive ? CompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

int TStringList::CompareItemsForSort(TStringList& list, int index1, int index2) {
  return list.CompareForSort(list.Strings(index1), list.Strings(index2));
}

// Sorted is set once the items are in order and before OnChange hears of the new order, so a handler that throws
// leaves a list that is sorted and says so.
void TStringList::SetSorted(bool sorted) {
  if (sorted == FSorted) return;
  const bool reordered = sorted && SortItems(CompareItemsForSort);
  FSorted = sorted;
  if (reordered) Changed();
}

// A sorted list stays flagged sorted while it is sorted again under the new setting. When the sort fails, the items
// have not moved and the old setting, under which they are in order, comes back.
void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == FCaseSensitive) return;
  FCaseSensitive = caseSensitive;
  if (!FSorted) return;
  bool reordered = false;
  try {
    reordered = SortItems(CompareItemsForSort);
  } catch (...) {
    FCaseSensitive = !caseSensitive;
    throw;
  }
  if (reordered) Changed();
}

bool TStringList::Find(std::string_view s, int& index) const {
  int low = 0;
  int high = Count();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (CompareForSort(Strings(middle), s) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  index = low;
  return low < Count() && CompareForSort(Strings(low), s) == 0;
}

void TStringList::Sort() {
  CustomSort(CompareItemsForSort);
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (!FSorted && SortItems(compare)) Changed();
}

bool TStringList::SortItems(const TStringListSortCompare& compare) {
  if (Count() < 2) return false;
  // The items stay in place while the comparer looks at them by index; only the order is sorted, then applied.
  std::vector<int> order(static_cast<std::size_t>(Count()));
  std::iota(order.begin(), order.end(), 0);
  // A compare that adds or removes items leaves them as it left them; one that is no strict weak order leaves the
  // items in some order.
  const int count = Count();
  detail::StableSort(order.begin(), order.end(),
                     [&](int a, int b) { return Count() == count && compare(*this, a, b) < 0; });
  if (Count() != count) return false;
  Reorder(order);
  return true;
}

int TStringList::AddObject(std::string s, TObject* obj) {
  if (!FSorted) return TStrings::AddObject(std::move(s), obj);
  TStringItem item{std::move(s), obj};
  return AddSorted(item);
}

void TStringList::AddItem(TStringItem& item) {
  if (FSorted)
    AddSorted(item);
  else
    TStrings::AddItem(item);
}

// The text is taken only once the item's place is found, which may fail (a duplicate refused, or memory for the
// comparison).
int TStringList::AddSorted(TStringItem& item) {
  int index = 0;
  if (Find(item.Text, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) DuplicateError();
  }
  TStrings::InsertObject(index, std::move(item.Text), item.Object);
  return index;
}

void TStringList::InsertObject(int index, std::string s, TObject* obj) {
  CheckUnsorted();
  TStrings::InsertObject(index, std::move(s), obj);
}

void TStringList::SetStrings(int index, std::string s) {
  CheckUnsorted();
  TStrings::SetStrings(index, std::move(s));
}

void TStringList::Move(int curIndex, int newIndex) {
  CheckUnsorted();
  TStrings::Move(curIndex, newIndex);
}

// An owning list holds no deferred run, so that clearing or freeing it needs no memory to reach its objects.
void TStringList::SetOwnsObjects(bool ownsObjects) {
  if (ownsObjects) static_cast<void>(Count());
  FOwnsObjects = ownsObjects;
}

// The objects an owning list removes are freed after OnChange has fired, also when it throws; whether it frees them is
// decided before, so that a handler may free the list.
void TStringList::Delete(int index) {
  const std::unique_ptr<TObject> owned(FOwnsObjects ? Objects(index) : nullptr);
  TStrings::Delete(index);
}

// The objects are set aside, so that the list keeps its buffer for what it holds next; short of memory for that, the
// items leave with the buffer and their objects are freed from there, so that clearing needs none.
void TStringList::Clear() {
  if (!FOwnsObjects) {
    TStrings::Clear();
    return;
  }
  std::vector<std::unique_ptr<TObject>> owned;
  try {
    owned.reserve(static_cast<std::size_t>(Count()));
  } catch (const std::bad_alloc&) {
    TOwnedItems removed;
    ClearItems(&removed.Items);
    return;
  }
  for (int i = 0; i < Count(); ++i) owned.emplace_back(Objects(i));
  TStrings::Clear();
}

int TStringList::IndexOf(std::string_view s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

}  // namespace rtl
