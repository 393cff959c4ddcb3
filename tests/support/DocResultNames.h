// Load and save results by name in test output: a failed check of a load
// reads "doc.Load(...) gave LOAD_PARSE_ERROR (5), expected LOAD_OK (0)"
// rather than "5 vs 0". The results are plain ints, so the checks are macros
// over gtest predicate-formatters; each may be followed by `<< context`.
//   EXPECT_LOAD_OK(doc.Load(...));            ASSERT_SAVE_OK(doc.Save(...));
//   EXPECT_LOAD_IS(doc.Load(...), LOAD_LOCKED);
//   return IsLoadOk(doc.Load(...));           // for a helper's AssertionResult
// Thread-safety: pure functions.
#pragma once

#include "formats/FormatIOBase.h"

#include <gtest/gtest.h>

#include <string>

// "LOAD_OK", "LOAD_PARSE_ERROR", ...; "LOAD_? (n)" for a value no load result has.
std::string LoadResultName(int result);
// "SAVE_OK", "SAVE_WRITE_ERROR", ...; "SAVE_? (n)" for a value no save result has.
std::string SaveResultName(int result);

// Predicate-formatters behind the macros below (actual first, as the
// codebase writes EXPECT_EQ).
::testing::AssertionResult LoadResultIs(const char* actualExpr, const char* expectedExpr, int actual, int expected);
::testing::AssertionResult SaveResultIs(const char* actualExpr, const char* expectedExpr, int actual, int expected);

// Success for LOAD_OK (SAVE_OK); otherwise a failure that names the result.
::testing::AssertionResult IsLoadOk(int result);
::testing::AssertionResult IsSaveOk(int result);

#define EXPECT_LOAD_IS(expr, expected) EXPECT_PRED_FORMAT2(LoadResultIs, expr, expected)
#define ASSERT_LOAD_IS(expr, expected) ASSERT_PRED_FORMAT2(LoadResultIs, expr, expected)
#define EXPECT_LOAD_OK(expr) EXPECT_LOAD_IS(expr, LOAD_OK)
#define ASSERT_LOAD_OK(expr) ASSERT_LOAD_IS(expr, LOAD_OK)

#define EXPECT_SAVE_IS(expr, expected) EXPECT_PRED_FORMAT2(SaveResultIs, expr, expected)
#define ASSERT_SAVE_IS(expr, expected) ASSERT_PRED_FORMAT2(SaveResultIs, expr, expected)
#define EXPECT_SAVE_OK(expr) EXPECT_SAVE_IS(expr, SAVE_OK)
#define ASSERT_SAVE_OK(expr) ASSERT_SAVE_IS(expr, SAVE_OK)
