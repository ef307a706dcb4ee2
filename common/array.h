// _Array<T>: a growable array of plain records or pointers. Grows one step at
// a time with zero-filled slots; storage never shrinks until Clear. Items are
// copied byte for byte (no constructors or destructors run).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/bufferptr.h"

template <typename T>
struct _Array {
  static_assert(std::is_trivially_copyable_v<T>, "_Array holds plain data only");

  int32_t step;          // slots added at each growth
  T* items = nullptr;    // storage; null while there is none
  int32_t capacity = 0;  // slots in items
  int32_t count = 0;     // items in use

  explicit _Array(int32_t grow_step) : step(grow_step > 0 ? grow_step : 1) {}
  _Array(const _Array& other) : step(other.step) { *this = other; }
  ~_Array() { Clear(); }

  _Array& operator=(const _Array& other) {
    if (&other == this) return *this;
    Clear();
    for (int32_t i = 0; i < other.count; ++i) Add(other.items[i]);
    return *this;
  }

  void Add(const T& item) { Insert(item, count); }

  void Insert(const T& given, int32_t index) {
    // Copy first: the item may live in this array's storage, which growth frees.
    T item;
    std::memcpy(static_cast<void*>(&item), &given, sizeof(T));
    if (count >= capacity) Grow();
    if (index < 0) index = 0;
    if (index >= count) {
      std::memcpy(static_cast<void*>(&items[count]), &item, sizeof(T));
    } else {
      // The tail goes through a temporary so that item may alias a slot.
      int32_t tail = count - index;
      _bufferPtr<char> temp(static_cast<int32_t>(sizeof(T)) * tail);
      std::memcpy(temp.data, &items[index], sizeof(T) * static_cast<size_t>(tail));
      std::memcpy(static_cast<void*>(&items[index + 1]), temp.data, sizeof(T) * static_cast<size_t>(tail));
      std::memcpy(static_cast<void*>(&items[index]), &item, sizeof(T));
    }
    ++count;
  }

  void Delete(int32_t index) {
    if (index < 0 || count == 0 || index >= count) return;
    if (index < count - 1)
      std::memmove(static_cast<void*>(&items[index]), &items[index + 1],
                   sizeof(T) * static_cast<size_t>(count - 1 - index));
    --count;
  }

  void Clear() {
    if (!items) return;
    bufferptr_storage::FreeData(items);
    items = nullptr;
    capacity = 0;
    count = 0;
  }

 private:
  void Grow() {
    size_t bytes = sizeof(T) * static_cast<size_t>(capacity + step);
    T* grown = static_cast<T*>(bufferptr_storage::AllocData(bytes));
    std::memset(static_cast<void*>(grown), 0, bytes);
    if (items) {
      std::memcpy(static_cast<void*>(grown), items, sizeof(T) * static_cast<size_t>(capacity));
      bufferptr_storage::FreeData(items);
    }
    items = grown;
    capacity += step;
  }
};
