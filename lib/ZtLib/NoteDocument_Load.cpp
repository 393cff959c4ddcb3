// Document loading: choosing the format object, handing over the password,
// running the format's Load and settling the document's state afterwards
// (modified flag, note count, load time, newer-version check, unique ID).
#include "NoteDocument.h"

#include "FileFormatFactory.h"
#include "GuiControllerBase.h"
#include "formats/FormatIOBase.h"
#include "platform/Env.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

// Splits the text before the first "." off text (all of it without one).
std::string TakeVersionPart(std::string& text)
{
    const size_t dot = text.find('.');
    std::string part;
    if (dot == std::string::npos) {
        part.swap(text);
    } else {
        part = text.substr(0, dot);
        text.erase(0, dot + 1);
    }
    return part;
}

bool IsHtmlFamily(int format)
{
    return format == FORMAT_HTML || format == FORMAT_HTML_ENC || format == FORMAT_HTML_ZLIB;
}

bool IsSqliteFamily(int format)
{
    return format == FORMAT_SQLITE || format == FORMAT_SQLITE_ENC;
}

// LOAD_OK when path exists and can be opened for reading, else 2 or 6.
// A SQLite database is only looked at, never opened: closing any descriptor
// of a file drops every POSIX lock the process holds on it, so an open and
// close here would silently unlock a database SQLite has open already.
int CheckReadable(const char* path, bool sqlite)
{
    zt::Env* env = zt::Env::Default();
    zt::FileInfo info;
    const int rc = env->Stat(path, info);
    if (rc == zt::kErrNotFound || rc == zt::kErrNotDir)
        return LOAD_FILE_NOT_FOUND;
    if (rc != 0)
        return LOAD_NO_PERMISSION;
    if (sqlite)
        return LOAD_OK;
    int error = 0;
    const zt::FileHandle h = env->OpenFile(path, zt::kOpenRead, 0, error);
    if (h == zt::kInvalidHandle)
        return error == zt::kErrNotFound ? LOAD_FILE_NOT_FOUND : LOAD_NO_PERMISSION;
    env->CloseFile(h);
    return LOAD_OK;
}

// The loaded file was written by another program or a newer version: the
// generator of an HTML file differs from the one the format writes, or names
// a newer version; a database's stored format version is above the one the
// format writes (or missing, -1 as unsigned).
bool IsWrittenByNewer(const FormatIO_Base& loader, int format)
{
    if (IsHtmlFamily(format)) {
        std::string app;
        std::string version;
        std::string ownApp;
        std::string ownVersion;
        return loader.GetGeneratorInfo(app, version) && !app.empty() &&
               loader.GetOwnGeneratorInfo(ownApp, ownVersion) &&
               (app != ownApp || cmpver(version.c_str(), ownVersion.c_str()) == 1);
    }
    if (IsSqliteFamily(format))
        return static_cast<unsigned>(loader.GetStoredFormatVersion()) >
               static_cast<unsigned>(loader.GetOwnFormatVersion());
    return false;
}

}  // namespace

int cmpver(const char* a, const char* b)
{
    std::string restA = a ? a : "";
    std::string restB = b ? b : "";
    for (;;) {
        const std::string partA = TakeVersionPart(restA);
        const std::string partB = TakeVersionPart(restB);
        if (!partA.empty() || !partB.empty()) {
            const int va = std::atoi(partA.c_str());
            const int vb = std::atoi(partB.c_str());
            if (va > vb)
                return 1;
            if (va < vb)
                return -1;
        }
        if (restA.empty() && restB.empty())
            return 0;
    }
}

bool parse_version_string(const char* text, int& major, int& minor, int& micro)
{
    if (!text)
        return false;
    return std::sscanf(text, "%3d.%3d.%3d", &major, &minor, &micro) == 3;
}

int NoteDocument::Load(const char* path, const char* password, int format, bool enableSharing, bool import,
                       int formatArg)
{
    if (!import)
        Close(true);
    if (!path)
        return LOAD_FILE_NOT_FOUND;
    if (format == 0)
        format = GetFormatFromFileName(path);
    const int access = CheckReadable(path, IsSqliteFamily(format));
    if (access != LOAD_OK)
        return access;
    if (format <= 0 && !m_pGui)
        return LOAD_UNSUPPORTED_FORMAT;

    ResetPassword(m_strPassword);
    std::unique_ptr<FormatIO_Base> loader(FileFormatFactory::Get().CreateFileFormat(format));
    if (!loader)
        return LOAD_UNSUPPORTED_FORMAT;
    // A password given for a plain format is not kept.
    if (password && loader->IsEncrypted())
        m_strPassword = password;

    loader->PrepareLoad(format);
    if (format == FORMAT_HTML_ENC || format == FORMAT_SQLITE_ENC)
        loader->SetPassword(m_strPassword.c_str());
    loader->m_bProgress = m_bReportProgress;
    if (!import)
        m_strPath = path;
    FormatIO_Base::_bEnableSharing = enableSharing;

    m_bBlockMapRecalc = true;
    const int result = loader->Load(path, *this, formatArg);
    m_bBlockMapRecalc = false;

    if (result != LOAD_OK) {
        ResetPassword(m_strPassword);
        m_strPath.clear();
    } else {
        m_bModified = false;
        m_nChangeCount = 0;
        m_bVersionAccepted = false;
        m_nNodeCount = static_cast<int>(m_lstNodes.size());
        m_nLoadTime = zt::Env::Default()->NowMicros() / 1000000;
        m_bNewerVersion = IsWrittenByNewer(*loader, format);
        if (m_bNewerVersion && !m_bReadOnly && !m_bNoVersionWarning && m_pGui)
            m_bVersionAccepted = m_pGui->ShowVersionWarning();
        if (m_strUID.empty())
            GenerateUniqueNodeID(m_strUID);
    }

    if (!import)
        m_pFormat = std::move(loader);
    return result;
}
