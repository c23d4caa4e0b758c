// A list of plain values that keeps up to N of them in place and more on the heap. Most trips are
// a straight line of two points and one leg: their lists then cost no allocation, which at the
// quake's first step, when tens of thousands of people set off at once, was most of what the
// routes cost in fresh memory. A list may also be lent room it does not own (`lend`), carved from
// a block kept elsewhere for as long as the list: it never frees that room, and leaves it, as a
// vector leaves room it has outgrown, for heap room once it needs more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <vector>

namespace quelta {

template <class T, std::uint32_t N>
class InlineList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "the values are copied as bytes");
  static_assert(N > 0);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  // Written out, as the union holds values that may have default fields of their own.
  InlineList() noexcept : heap_(nullptr) {}
  InlineList(const InlineList& other) : heap_(nullptr) { copy_from(other); }
  InlineList(InlineList&& other) noexcept : heap_(nullptr) { steal_from(other); }
  InlineList(std::initializer_list<T> values) : heap_(nullptr) {
    append(values.begin(), values.end());
  }
  InlineList& operator=(const InlineList& other) {
    if (this != &other) {
      size_ = 0;
      // Lent room belongs with the list's owner, not the one copied into: given up.
      if (other.size_ > capacity() || lent()) {
        release();
        copy_from(other);
      } else {
        std::memcpy(data(), other.data(), sizeof(T) * other.size_);
        size_ = other.size_;
      }
    }
    return *this;
  }
  InlineList& operator=(InlineList&& other) noexcept {
    if (this != &other) {
      release();
      steal_from(other);
    }
    return *this;
  }
  ~InlineList() { release(); }

  T* data() { return room_ != 0 ? heap_ : local_; }
  const T* data() const { return room_ != 0 ? heap_ : local_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Values it holds without allocating: N in place, or its heap or lent room.
  std::size_t capacity() const { return room_ != 0 ? room_ & kRoomMask : N; }
  // Room allocated on the heap; none while the values are in place or in lent room.
  std::size_t heap_room() const { return lent() ? 0 : room_; }
  // Whether the values lie in room lent to the list.
  bool lent() const { return (room_ & kLent) != 0; }

  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t k) { return data()[k]; }
  const T& operator[](std::size_t k) const { return data()[k]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  void clear() { size_ = 0; }
  void pop_back() { --size_; }
  void reserve(std::size_t n) {
    if (n > capacity()) move_to(n);
  }
  // The value may be one of the list's own, as may the appended range.
  void push_back(const T& v) {
    if (size_ == capacity()) {
      move_to(2 * capacity(), &v, 1);
    } else {
      data()[size_] = v;
    }
    ++size_;
  }
  void append(const T* first, const T* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (size_ + n > capacity()) {
      move_to(std::max<std::size_t>(size_ + n, 2 * capacity()), first, n);
    } else if (n > 0) {
      std::memcpy(data() + size_, first, sizeof(T) * n);
    }
    size_ += static_cast<std::uint32_t>(n);
  }
  // Lengthens the list by n values for the caller to write, all of them before it is read;
  // returns the first.
  T* extend(std::size_t n) {
    if (size_ + n > capacity()) move_to(std::max<std::size_t>(size_ + n, 2 * capacity()));
    T* const first = data() + size_;
    size_ += static_cast<std::uint32_t>(n);
    return first;
  }
  // Empties the list and gives its heap room back; lent room is only left.
  void release() {
    if (room_ != 0 && !lent()) ::operator delete(heap_);
    room_ = 0;
    size_ = 0;
  }
  // Moves the values to room for n of them that the list does not own and never frees; the
  // caller keeps it for as long as the list, or its moved-to successors, may use it. n is at
  // least the list's size.
  void lend(T* room, std::size_t n) {
    if (size_ > 0) std::memcpy(room, data(), sizeof(T) * size_);
    release_keeping_size();
    heap_ = room;
    room_ = static_cast<std::uint32_t>(n) | kLent;
  }

  friend bool operator==(const InlineList& a, const InlineList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const InlineList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::uint32_t kLent = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kRoomMask = kLent - 1;

  // Frees owned heap room, keeping the count, as the values are about to move out of it.
  void release_keeping_size() {
    if (room_ != 0 && !lent()) ::operator delete(heap_);
    room_ = 0;
  }
  // Moves the values to heap room for n of them and copies the `more` values at `added` after
  // them; those may be the list's own, so they are read before the old room is freed or, in place,
  // overwritten by the heap pointer. The caller counts them. n exceeds the present room, and so N
  // in every use but lent room smaller than N: the bound tells the compiler that the room is never
  // empty.
  void move_to(std::size_t n, const T* added = nullptr, std::size_t more = 0) {
    n = std::max<std::size_t>(n, N);
    T* room = static_cast<T*>(::operator new(sizeof(T) * n));
    if (size_ > 0) std::memcpy(room, data(), sizeof(T) * size_);
    if (more > 0) std::memcpy(room + size_, added, sizeof(T) * more);
    release_keeping_size();
    heap_ = room;
    room_ = static_cast<std::uint32_t>(n);
  }
  // Into an empty list in place.
  void copy_from(const InlineList& other) {
    if (other.size_ > N) move_to(other.size_);
    if (other.size_ > 0) std::memcpy(data(), other.data(), sizeof(T) * other.size_);
    size_ = other.size_;
  }
  // Into an empty list in place; leaves the other empty and in place.
  void steal_from(InlineList& other) {
    if (other.room_ != 0) {
      heap_ = other.heap_;
    } else if (other.size_ > 0) {
      std::memcpy(local_, other.local_, sizeof(T) * other.size_);
    }
    room_ = other.room_;
    size_ = other.size_;
    other.room_ = 0;
    other.size_ = 0;
  }

  union {
    T* heap_;
    T local_[N];
  };
  std::uint32_t size_ = 0;
  std::uint32_t room_ = 0;  // heap or lent room in values, kLent if lent; 0 while in place
};

}  // namespace quelta
