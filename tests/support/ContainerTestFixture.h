// The fixture of the document container tests (.zte, .ztz), and one traits
// struct per container saying what differs between them: the key, the
// versions, where the header fields lie, the peer's commands. The shared
// cases are one typed suite (tests/formats/FormatIOHtmlContainer_test.cpp);
// each container's own file uses the same fixture for its specific cases.
// Thread-safety: one test thread.
#pragma once

#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOZlibHtml.h"
#include "support/ContainerTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

constexpr char kContainerPassword[] = "Secret pass 1";
// Why a peer test fails on a machine without the peer's cipher.
constexpr char kContainerPeerMissing[] =
    "python3-cryptography (Blowfish) missing for " ZT_PYTHON " (scripts/install-deps.sh installs it)";

struct EncHtmlTraits {
    using Format = FormatIO_EncHTML;
    static constexpr const char* kFileName = "doc.zte";
    static constexpr int kDefaultVersion = 3;
    // Bytes of the body the damage cases flip, counted from its start.
    static constexpr size_t kDamageAt = 64;

    static void Prepare(Format& format) { format.SetPassword(kContainerPassword); }
    static std::vector<int> Versions() { return {1, 2, 3}; }
    // The versions with a stored stream size.
    static std::vector<int> StreamVersions() { return {2, 3}; }
    // Version 1 has no check: a damaged body decodes to other text.
    static bool DetectsDamage(int version) { return version > 1; }
    static size_t HeaderSize(int version) { return (size_t)Format::HeaderSize(version); }
    // Versions 2 and 3 only.
    static size_t StreamSizeField(int version) { return HeaderSize(version) - Format::kStreamSizeLen; }
    // Version 1 has no stream size after its reserved bytes.
    static size_t ReservedField(int version)
    {
        return HeaderSize(version) - Format::kReservedLen - (version > 1 ? Format::kStreamSizeLen : 0);
    }
    static int Decode(const std::string& file, std::string& html, int& version)
    {
        unsigned char reserved[Format::kReservedLen];
        return Format::DecodeContainer(file, kContainerPassword, html, version, reserved, false);
    }
    static bool Encode(const std::string& html, std::string& out)
    {
        const unsigned char reserved[Format::kReservedLen] = {};
        return Format::EncodeContainer(html, kContainerPassword, kDefaultVersion, reserved, out);
    }
    // True when the peer can run (its Blowfish comes from python3-cryptography).
    static bool PeerReady() { return ContainerPeerAvailable(); }
    static const char* DumpKey() { return kContainerPassword; }
    // A key that does not open the container, or null when it has none.
    static const char* WrongKey() { return "wrong"; }
    static std::vector<std::string> PeerDecode() { return {"decode-zte", kContainerPassword}; }
    static std::vector<std::string> PeerEncode(int version)
    {
        return {"encode-zte", kContainerPassword, std::to_string(version)};
    }
    // The reserved bytes the peer writes.
    static std::string PeerReserved() { return "\x01\x02\x03\x04\x05\x06\x07\x08"; }
};

struct ZlibHtmlTraits {
    using Format = FormatIO_ZlibHTML;
    static constexpr const char* kFileName = "doc.ztz";
    static constexpr int kDefaultVersion = 1;
    static constexpr size_t kDamageAt = 40;

    static void Prepare(Format&) {}
    static std::vector<int> Versions() { return {1}; }
    static std::vector<int> StreamVersions() { return {1}; }
    static bool DetectsDamage(int) { return true; }
    static size_t HeaderSize(int) { return Format::kHeaderSize; }
    static size_t StreamSizeField(int) { return Format::kHeaderSize - Format::kStreamSizeLen; }
    static size_t ReservedField(int) { return Format::kMagicLen + Format::kTagLen; }
    static int Decode(const std::string& file, std::string& html, int& version)
    {
        unsigned char reserved[Format::kReservedLen];
        return Format::DecodeContainer(file, html, version, reserved, false);
    }
    static bool Encode(const std::string& html, std::string& out)
    {
        const unsigned char reserved[Format::kReservedLen] = {};
        return Format::EncodeContainer(html, reserved, out);
    }
    static bool PeerReady() { return true; }
    static const char* DumpKey() { return nullptr; }
    static const char* WrongKey() { return nullptr; }
    static std::vector<std::string> PeerDecode() { return {"decode-ztz"}; }
    static std::vector<std::string> PeerEncode(int) { return {"encode-ztz"}; }
    static std::string PeerReserved() { return "\x08\x07\x06\x05\x04\x03\x02\x01"; }
};

// Saves the whole of doc to path with format.
template <typename Format>
int SaveContainerDoc(NoteDocument& doc, const std::string& path, Format& format, bool append = false)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return format.Save(path.c_str(), walker, append);
}

// A fixture document, its native HTML text and a file path in a fresh folder.
template <typename Traits>
class ContainerTest : public ::testing::Test
{
protected:
    using Format = typename Traits::Format;

    void SetUp() override
    {
        BuildContainerDoc(m_doc);
        m_strHtml = RenderNativeHtml(m_doc);
        m_strPath = m_dir.File(Traits::kFileName);
    }

    // The fixture document saved to m_strPath in a version; the file's bytes.
    std::string SavedBytes(int version = Traits::kDefaultVersion)
    {
        Format format;
        Traits::Prepare(format);
        format.m_nVersion = version;
        EXPECT_EQ(SaveContainerDoc(m_doc, m_strPath, format), SAVE_OK);
        return TempDir::ReadFile(m_strPath);
    }

    // Loads path into doc with format (a new one when null), its key set.
    static int LoadFile(const std::string& path, NoteDocument& doc, Format* use = nullptr)
    {
        Format own;
        Format& format = use ? *use : own;
        Traits::Prepare(format);
        return format.Load(path.c_str(), doc, -1);
    }

    TempDir m_dir;
    NoteDocument m_doc;
    std::string m_strHtml;
    std::string m_strPath;
};
