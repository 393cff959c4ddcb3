// The shared command-line walk: options of a table with their values, other
// arguments reported as they stand, a missing value ending the walk, and
// null entries passed over.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

const tCmdOption kOptions[] = {{"--flag", 0}, {"--one", 1}, {"--two", 2}};

// The walk as text: one entry per step, "=" for an option and its values,
// "?" for another argument, "!" for a missing value.
std::string Walk(std::vector<const char*> args)
{
    args.insert(args.begin(), "program");
    CommandLineReader reader((int)args.size(), args.data());
    std::string out;
    for (;;) {
        switch (reader.Next(kOptions, std::size(kOptions))) {
        case CommandLineReader::CMD_END:
            return out;
        case CommandLineReader::CMD_OTHER:
            out += std::string("?") + reader.Arg() + " ";
            break;
        case CommandLineReader::CMD_MISSING_VALUE:
            out += std::string("!") + reader.Arg() + " ";
            break;
        case CommandLineReader::CMD_OPTION:
            out += std::string("=") + reader.Arg();
            for (int k = 0; k < reader.Option()->nValues; k++)
                out += std::string(",") + reader.Value(k);
            out += " ";
            break;
        }
    }
}

TEST(CommandLineReader, WalksOptionsWithTheirValuesAndReportsOtherArguments)
{
    const struct {
        std::vector<const char*> args;
        const char* walk;
    } kCases[] = {
        {{}, ""},
        {{"--flag"}, "=--flag "},
        {{"--one", "5", "x", "--two", "a", "b"}, "=--one,5 ?x =--two,a,b "},
        // A value is taken as it stands, even when it looks like an option.
        {{"--one", "--flag", "--flag"}, "=--one,--flag =--flag "},
        // Names match whole: a prefix or a longer text is another argument.
        {{"--fla", "--flags", "-flag"}, "?--fla ?--flags ?-flag "},
        // A missing value ends the walk; nothing after it is read.
        {{"--two", "1"}, "!--two "},
        {{"--flag", "--one"}, "=--flag !--one "},
        // Null entries are passed over, but never taken as a value.
        {{nullptr, "--flag", nullptr}, "=--flag "},
        {{"--one", nullptr, "7"}, "!--one "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.walk);
        EXPECT_EQ(Walk(c.args), c.walk);
    }
}

TEST(CommandLineReader, IsNamesTheOptionMatchedLast)
{
    const char* args[] = {"program", "--one", "1", "other"};
    CommandLineReader reader(4, args);
    ASSERT_EQ(reader.Next(kOptions, std::size(kOptions)), CommandLineReader::CMD_OPTION);
    EXPECT_TRUE(reader.Is("--one"));
    EXPECT_FALSE(reader.Is("--two"));
    ASSERT_EQ(reader.Next(kOptions, std::size(kOptions)), CommandLineReader::CMD_OTHER);
    EXPECT_FALSE(reader.Is("--one"));
    EXPECT_EQ(reader.Option(), nullptr);
    EXPECT_EQ(reader.Next(kOptions, std::size(kOptions)), CommandLineReader::CMD_END);
}

}  // namespace
