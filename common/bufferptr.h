// _bufferPtr<T>: a reference-counted heap buffer shared by its copies.
// Elements are plain data; storage is not zero-filled. The count is a plain
// word (not atomic): a buffer and its copies stay on one thread.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bufferptr_storage {
// One count word of 4 bytes; always called with n == 1.
inline int32_t* AllocCount(int n) { return static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n)); }
// The frees stay calls: inlined, GCC 12 cannot follow a count shared by
// several copies and reports a use after free that cannot happen.
[[gnu::noinline]] inline void FreeCount(int32_t* p) { std::free(p); }
inline void* AllocData(size_t bytes) { return std::malloc(bytes); }
[[gnu::noinline]] inline void FreeData(void* p) { std::free(p); }
}  // namespace bufferptr_storage

template <typename T>
struct _bufferPtr {
  int32_t* refcount = nullptr;  // shared count word; null for an empty buffer
  T* data = nullptr;            // shared storage; null when size is 0
  int32_t size = 0;             // elements in data

  _bufferPtr() = default;
  explicit _bufferPtr(int32_t n) {
    refcount = bufferptr_storage::AllocCount(1);
    *refcount = 1;
    if (n > 0) {
      data = static_cast<T*>(bufferptr_storage::AllocData(sizeof(T) * static_cast<size_t>(n)));
      size = n;
    }
  }
  _bufferPtr(const _bufferPtr& other) : refcount(other.refcount), data(other.data), size(other.size) {
    if (refcount) ++*refcount;
  }
  ~_bufferPtr() { Release(); }

  // Takes other's storage; the by-value parameter is released on return, so
  // both end up sharing other's storage with the count raised by one.
  _bufferPtr& operator=(_bufferPtr other) {
    Release();
    refcount = other.refcount;
    data = other.data;
    size = other.size;
    if (refcount) ++*refcount;
    return *this;
  }

  // Drops this copy; the last copy frees the count word and the storage.
  void Release() {
    if (!refcount) return;
    if (--*refcount == 0) {
      bufferptr_storage::FreeCount(refcount);
      if (data) bufferptr_storage::FreeData(data);
    }
    refcount = nullptr;
    data = nullptr;
    size = 0;
  }

  // Text only: stores a zero-terminated copy. Same length + 1 as the current
  // size writes into the shared storage (every copy sees it); otherwise a new
  // buffer replaces this copy's storage.
  void Assign(const char* text) {
    static_assert(sizeof(T) == 1, "Assign is for text buffers");
    int32_t need = static_cast<int32_t>(std::strlen(text)) + 1;
    if (need != size) *this = _bufferPtr(need);
    std::memcpy(data, text, static_cast<size_t>(need));
  }
};
