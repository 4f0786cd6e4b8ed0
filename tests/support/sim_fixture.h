// Base fixture of host tests: a freshly reset simulated board with the
// console captured. On failure the captured console (which also holds the
// test's own failure messages) is printed.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "sim/board.h"

class SimBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        sim::begin_console_capture();
    }
    void TearDown() override {
        const std::string text = sim::end_console_capture();
        if (HasFailure()) {
            std::cout << "----- console and failures -----\n" << text << "-----\n";
        }
    }
};
