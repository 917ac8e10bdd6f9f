// The memory of reply bodies: one budget shared by every body under way, and the buffer that
// charges it before it allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelloro {

// Bounds the bytes held by all reply bodies together, whatever the number of replies.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes`; false, taking nothing, when that would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  std::size_t in_use() const { return in_use_.load(); }
  std::size_t peak() const { return peak_.load(); }  // the most ever in use at once

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> in_use_{0};
  std::atomic<std::size_t> peak_{0};
};

// Bytes taken from a budget, given back when the charge ends (or is reset).
class BodyCharge {
 public:
  BodyCharge() = default;
  BodyCharge(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
  BodyCharge(BodyCharge&& other) noexcept;
  BodyCharge& operator=(BodyCharge&& other) noexcept;
  ~BodyCharge() { reset(); }

  std::size_t bytes() const { return bytes_; }
  void reset();

 private:
  BodyBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

// A reply body read piece by piece: at most `max` bytes, and every byte of memory it holds,
// also while it grows (the old and the new buffer at once), charged to `budget` beforehand.
class ReplyBody {
 public:
  enum class Outcome { ok, too_large, over_budget };

  ReplyBody(std::size_t max, BodyBudget& budget) : max_(max), budget_(&budget) {}

  // Room for `bytes` in one allocation, as when the reply has declared its length.
  Outcome reserve(std::size_t bytes);
  Outcome append(std::string_view data);

  const std::string& text() const { return text_; }
  std::size_t max() const { return max_; }
  const BodyBudget& budget() const { return *budget_; }

  // Hands the text over; the charge must outlive it, so it goes along.
  std::string take_text() { return std::move(text_); }
  BodyCharge take_charge() { return std::move(charge_); }

 private:
  Outcome grow_to(std::size_t capacity);

  std::size_t max_;
  BodyBudget* budget_;
  std::string text_;
  BodyCharge charge_;  // the capacity of text_
};

// What the replies under way in this process may hold together: room for one reply of the
// largest size (HTTP_MAX_BODY) while it grows, besides many small ones.
inline constexpr std::size_t REPLY_BODY_BUDGET = std::size_t{128} << 20;

// The budget of the replies of this process.
BodyBudget& reply_body_budget();

}  // namespace pelloro
