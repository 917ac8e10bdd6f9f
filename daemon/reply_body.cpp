#include "daemon/reply_body.h"

#include <algorithm>
#include <new>
#include <utility>

namespace pelloro {
namespace {

// The first allocation of a body whose length is not known: most replies fit in it.
constexpr std::size_t FIRST_CAPACITY = 16 * 1024;

}  // namespace

bool BodyBudget::take(std::size_t bytes) {
  std::size_t used = in_use_.load();
  do {
    if (bytes > limit_ - used) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes));
  std::size_t now = used + bytes;
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  return true;
}

void BodyBudget::give_back(std::size_t bytes) {
  in_use_.fetch_sub(bytes);
}

BodyCharge::BodyCharge(BodyCharge&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyCharge& BodyCharge::operator=(BodyCharge&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyCharge::reset() {
  if (budget_ && bytes_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

ReplyBody::Outcome ReplyBody::reserve(std::size_t bytes) {
  if (bytes > max_) return Outcome::too_large;
  if (bytes <= text_.capacity()) return Outcome::ok;
  return grow_to(bytes);
}

ReplyBody::Outcome ReplyBody::append(std::string_view data) {
  if (data.size() > max_ - text_.size()) return Outcome::too_large;
  const std::size_t needed = text_.size() + data.size();
  if (needed > text_.capacity()) {
    // Doubling keeps the copies few; the cap bounds the last step.
    const std::size_t doubled =
        text_.capacity() < FIRST_CAPACITY ? FIRST_CAPACITY : 2 * text_.capacity();
    Outcome grown = grow_to(std::min(max_, std::max(needed, doubled)));
    if (grown != Outcome::ok) return grown;
  }
  text_.append(data);
  return Outcome::ok;
}

ReplyBody::Outcome ReplyBody::grow_to(std::size_t capacity) {
  // The new buffer is charged before it exists, while the old one is still held.
  const std::size_t bytes = capacity + 1;  // the terminating NUL
  if (!budget_->take(bytes)) return Outcome::over_budget;
  BodyCharge fresh_charge(*budget_, bytes);
  try {
    std::string fresh;
    fresh.reserve(capacity);  // from an empty string: exactly this much
    fresh.append(text_);
    text_.swap(fresh);
  } catch (const std::bad_alloc&) {
    // Runs inside libcurl's callbacks, where no exception may pass: the memory is not there.
    return Outcome::over_budget;
  }  // the old buffer is freed here, before its charge is given back
  charge_ = std::move(fresh_charge);
  return Outcome::ok;
}

BodyBudget& reply_body_budget() {
  // Never destroyed: sender threads may still hold charges while the process ends.
  static BodyBudget* const budget = new BodyBudget(REPLY_BODY_BUDGET);
  return *budget;
}

}  // namespace pelloro
