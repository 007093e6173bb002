// Reference model of one index for the randomized engine tests: every
// (key, record number) pair in key order, equal keys in the order the index
// holds them, and the index's current position in that order.
//
// The index decides where a new equal key goes (in front of the first
// equal key, or right behind it when that one is a separator), so the
// caller tells the model the place it observed; everything else the model
// predicts on its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/format.h"

namespace kv::test {

struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return compare_keys(a.data(), b.data(), static_cast<int>(a.size())) < 0;
  }
};

class IndexModel {
 public:
  // None: no position. BeforeFirst: (first leaf, 0). At: on an entry.
  // Dangling: on the freed node of an index that has just become empty
  // (the moves find nothing there). Unknown: not predicted (the caller
  // repositions before it moves again).
  enum class Pos { None, BeforeFirst, At, Dangling, Unknown };
  using Groups = std::map<std::string, std::vector<std::int32_t>, KeyLess>;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Groups& groups() const { return groups_; }
  Pos pos() const { return pos_; }
  void set_unknown() { pos_ = Pos::Unknown; }
  void set_none() { pos_ = Pos::None; }

  std::int32_t current_record() const { return pos_ == Pos::At ? it_->second[idx_] : 0; }
  const std::string& current_key() const { return it_->first; }

  const std::vector<std::int32_t>* group(const std::string& key) const {
    auto g = groups_.find(key);
    return g == groups_.end() ? nullptr : &g->second;
  }
  bool contains(const std::string& key, std::int32_t record) const {
    const auto* g = group(key);
    return g && std::find(g->begin(), g->end(), record) != g->end();
  }

  // Adds the pair as entry `place` of its group of equal keys; the
  // position moves onto it.
  void insert(const std::string& key, std::int32_t record, std::size_t place) {
    auto [g, fresh] = groups_.try_emplace(key);
    if (fresh) {
      key_pos_[key] = keys_.size();
      keys_.push_back(key);
    }
    g->second.insert(g->second.begin() + static_cast<std::ptrdiff_t>(place), record);
    ++size_;
    pos_ = Pos::At;
    it_ = g;
    idx_ = place;
  }

  // Removes the pair. The position goes to the entry before it, or to its
  // successor when the removed entry was a separator.
  void erase(const std::string& key, std::int32_t record, bool separator) {
    auto g = groups_.find(key);
    auto& recs = g->second;
    std::size_t j = static_cast<std::size_t>(std::find(recs.begin(), recs.end(), record) - recs.begin());
    recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(j));
    --size_;
    auto after = std::next(g);
    bool first_group = g == groups_.begin();
    auto before = first_group ? groups_.end() : std::prev(g);
    bool group_gone = recs.empty();
    if (group_gone) {
      std::size_t at = key_pos_[key];
      key_pos_[keys_.back()] = at;
      std::swap(keys_[at], keys_.back());
      keys_.pop_back();
      key_pos_.erase(key);
      groups_.erase(g);
    }
    if (size_ == 0) {
      pos_ = Pos::Dangling;
      return;
    }
    pos_ = Pos::At;
    if (separator) {
      if (!group_gone && j < recs.size()) {
        it_ = g;
        idx_ = j;
      } else {
        it_ = after;  // a separator always has a successor
        idx_ = 0;
      }
    } else if (!group_gone && j > 0) {
      it_ = g;
      idx_ = j - 1;
    } else if (!first_group) {
      it_ = before;
      idx_ = before->second.size() - 1;
    } else {
      pos_ = Pos::BeforeFirst;
    }
  }

  // The moves, as the index makes them; each returns the record number at
  // the new position or 0.
  std::int32_t first() {
    if (empty()) return 0;
    pos_ = Pos::At;
    it_ = groups_.begin();
    idx_ = 0;
    return current_record();
  }
  std::int32_t last() {
    if (empty()) return 0;
    pos_ = Pos::At;
    it_ = std::prev(groups_.end());
    idx_ = it_->second.size() - 1;
    return current_record();
  }
  std::int32_t next() {
    switch (pos_) {
      case Pos::None:
      case Pos::BeforeFirst:
        return first();
      case Pos::At:
        if (idx_ + 1 < it_->second.size()) {
          ++idx_;
        } else if (std::next(it_) != groups_.end()) {
          ++it_;
          idx_ = 0;
        } else {
          return 0;
        }
        return current_record();
      default:
        return 0;
    }
  }
  std::int32_t prev() {
    switch (pos_) {
      case Pos::None:
        return last();
      case Pos::At:
        if (idx_ > 0) {
          --idx_;
        } else if (it_ != groups_.begin()) {
          --it_;
          idx_ = it_->second.size() - 1;
        } else {
          pos_ = Pos::BeforeFirst;
          return 0;
        }
        return current_record();
      default:
        return 0;
    }
  }
  std::int32_t find(const std::string& key) {
    if (empty()) return 0;
    auto g = groups_.lower_bound(key);
    if (g == groups_.end()) {
      pos_ = Pos::None;
      return 0;
    }
    pos_ = Pos::At;
    it_ = g;
    idx_ = 0;
    return KeyLess{}(key, g->first) ? 0 : current_record();
  }

  // Every pair in key order.
  std::vector<std::pair<std::string, std::int32_t>> entries() const {
    std::vector<std::pair<std::string, std::int32_t>> out;
    out.reserve(size_);
    for (const auto& [key, recs] : groups_)
      for (auto r : recs) out.emplace_back(key, r);
    return out;
  }

  // A stored key picked at random (the model must not be empty).
  const std::string& random_key(std::mt19937& rng) const {
    return keys_[std::uniform_int_distribution<std::size_t>(0, keys_.size() - 1)(rng)];
  }

 private:
  Groups groups_;
  std::vector<std::string> keys_;  // the distinct keys, for random picks
  std::unordered_map<std::string, std::size_t> key_pos_;
  std::size_t size_ = 0;
  Pos pos_ = Pos::None;
  Groups::const_iterator it_;
  std::size_t idx_ = 0;
};

// The keys right next to `key` in the signed byte order (the same key when
// there is none on that side).
inline std::string key_just_below(std::string key) {
  for (std::size_t i = key.size(); i-- > 0;) {
    auto b = static_cast<std::int8_t>(key[i]);
    if (b != INT8_MIN) {
      key[i] = static_cast<char>(b - 1);
      for (std::size_t j = i + 1; j < key.size(); ++j) key[j] = static_cast<char>(INT8_MAX);
      return key;
    }
  }
  return key;
}
inline std::string key_just_above(std::string key) {
  for (std::size_t i = key.size(); i-- > 0;) {
    auto b = static_cast<std::int8_t>(key[i]);
    if (b != INT8_MAX) {
      key[i] = static_cast<char>(b + 1);
      for (std::size_t j = i + 1; j < key.size(); ++j) key[j] = static_cast<char>(INT8_MIN);
      return key;
    }
  }
  return key;
}

}  // namespace kv::test
