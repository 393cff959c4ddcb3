// Load and save results by name for test output.
#include "support/DocResultNames.h"

namespace {

struct ResultName {
    int nCode;
    const char* szName;
};

// The # operator turns the constant's own spelling into the string, so a name cannot drift from
// its code.
#define ZT_RESULT(code) \
    {                   \
        code, #code     \
    }
// The table is searched by value, so the order of entries is free. A new load result needs an
// entry here, or it prints as LOAD_? with its number.
const ResultName g_arrLoadResults[] = {
    ZT_RESULT(LOAD_NOT_SUPPORTED),  ZT_RESULT(LOAD_OK),
    ZT_RESULT(LOAD_ABORTED),        ZT_RESULT(LOAD_FILE_NOT_FOUND),
    ZT_RESULT(LOAD_BAD_PASSWORD),   ZT_RESULT(LOAD_UNSUPPORTED_FORMAT),
    ZT_RESULT(LOAD_PARSE_ERROR),    ZT_RESULT(LOAD_NO_PERMISSION),
    ZT_RESULT(LOAD_LOCKED),         ZT_RESULT(LOAD_FAILED),
    ZT_RESULT(LOAD_UPGRADE_FAILED),
};
const ResultName g_arrSaveResults[] = {
    ZT_RESULT(SAVE_OK),
    ZT_RESULT(SAVE_ABORTED),
    ZT_RESULT(SAVE_UNSUPPORTED_FORMAT),
    ZT_RESULT(SAVE_FILE_OP_FAILED),
    ZT_RESULT(SAVE_OPEN_FAILED),
    ZT_RESULT(SAVE_TRANSACTION_FAILED),
    ZT_RESULT(SAVE_CSS_MISSING),
    ZT_RESULT(SAVE_FAILED),
    ZT_RESULT(SAVE_WRITE_ERROR),
    ZT_RESULT(SAVE_NOT_WRITABLE),
    ZT_RESULT(SAVE_NO_MEMORY),
};
#undef ZT_RESULT

// Takes the table by reference so that N is deduced and the loop covers the whole array, whatever
// its length. A code without an entry gives the prefix, a question mark and the number.
template <size_t N>
std::string NameIn(const ResultName (&table)[N], const char* unknownPrefix, int result)
{
    for (const ResultName& entry : table)
        if (entry.nCode == result)
            return entry.szName;
    return std::string(unknownPrefix) + "? (" + std::to_string(result) + ")";
}

// The name with the number beside it: a reader of an old log line or a
// stored code still finds it.
std::string Shown(const std::string& name, int result)
{
    // The question mark marks NameIn's fallback, which already holds the number, so it is not
    // added twice: 0 shows as "LOAD_OK (0)", while "LOAD_? (n)" stays as it is.
    return name.find('?') != std::string::npos ? name : name + " (" + std::to_string(result) + ")";
}

::testing::AssertionResult ResultIs(std::string (*nameOf)(int), const char* actualExpr, const char* expectedExpr,
                                    int actual, int expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Compared below with the text of the expected expression: a literal LOAD_OK matches its name
    // and adds nothing, while c.expected makes the message end in "from c.expected".
    const std::string expectedName = nameOf(expected);
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actualExpr << " gave " << Shown(nameOf(actual), actual) << ", expected "
            << Shown(expectedName, expected);
    // A table's field (c.expected) is named too, so the row can be found.
    if (expectedName != expectedExpr)
        failure << " from " << expectedExpr;
    return failure;
}

}  // namespace

std::string LoadResultName(int result)
{
    return NameIn(g_arrLoadResults, "LOAD_", result);
}

std::string SaveResultName(int result)
{
    return NameIn(g_arrSaveResults, "SAVE_", result);
}

::testing::AssertionResult LoadResultIs(const char* actualExpr, const char* expectedExpr, int actual, int expected)
{
    // The name function passed here selects the table, so load and save checks share one
    // comparison and one message layout.
    return ResultIs(LoadResultName, actualExpr, expectedExpr, actual, expected);
}

::testing::AssertionResult SaveResultIs(const char* actualExpr, const char* expectedExpr, int actual, int expected)
{
    return ResultIs(SaveResultName, actualExpr, expectedExpr, actual, expected);
}

::testing::AssertionResult IsLoadOk(int result)
{
    // A plain function gets no expression text as the predicate-formatters do, so the message can
    // name the result but not the call that gave it.
    if (result == LOAD_OK)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the load gave " << Shown(LoadResultName(result), result);
}

::testing::AssertionResult IsSaveOk(int result)
{
    if (result == SAVE_OK)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the save gave " << Shown(SaveResultName(result), result);
}
