// StringList: an ordered list of texts that tells an absent list (never set, or JSON null)
// from an empty one, so that "slaves": [] and "slaves": null stay distinct.
// A plain value; not synchronised.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace orvitane::config {

class StringList {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = std::vector<std::string>::iterator;

  // An absent list.
  StringList() = default;
  // A present list with these elements (possibly none).
  StringList(std::initializer_list<std::string> items) : items_(items), present_(true) {}
  StringList(std::vector<std::string> items)  // NOLINT(google-explicit-constructor)
      : items_(std::move(items)), present_(true) {}
  // A present list without elements.
  static StringList Empty() { return StringList(std::vector<std::string>{}); }

  bool absent() const noexcept { return !present_; }
  bool empty() const noexcept { return items_.empty(); }
  size_t size() const noexcept { return items_.size(); }
  const std::vector<std::string>& items() const noexcept { return items_; }

  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  std::string& operator[](size_t i) { return items_[i]; }
  const std::string& front() const { return items_.front(); }
  const std::string& back() const { return items_.back(); }

  // Appending makes an absent list present.
  void push_back(std::string s) {
    present_ = true;
    items_.push_back(std::move(s));
  }
  // Removes every element; the list stays present.
  void clear() noexcept {
    present_ = true;
    items_.clear();
  }
  iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
  iterator erase(const_iterator pos) { return items_.erase(pos); }

  // Absent and empty lists differ.
  bool operator==(const StringList&) const = default;

 private:
  std::vector<std::string> items_;
  bool present_ = false;
};

}  // namespace orvitane::config
