// A scripted console installed in the window kit for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "screen/console.h"
#include "screen/window.h"

namespace kv::test {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_install(&console);
    break_flag_clear();
  }
  void TearDown() override {
    kit_install(nullptr);
    break_flag_clear();
  }
  // Fills the screen with a pattern that differs in every cell.
  void pattern() {
    for (int r = 0; r < SCREEN_ROWS; ++r) {
      for (int c = 0; c < SCREEN_COLS; ++c) {
        console.cells[r][c] = Cell{static_cast<std::uint8_t>('A' + (r + c) % 26),
                                   static_cast<std::uint8_t>((r * 7 + c) & 0xFF)};
      }
    }
  }
  // Characters and attributes of every cell, for comparing whole screens.
  std::vector<std::uint16_t> snapshot() const {
    std::vector<std::uint16_t> s;
    for (const auto& row : console.cells) {
      for (const Cell& cell : row) s.push_back(static_cast<std::uint16_t>(cell.ch << 8 | cell.attr));
    }
    return s;
  }
  ScriptedConsole console;
};

}  // namespace kv::test
