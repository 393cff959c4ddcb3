// Path helpers; see FilePath.h.
#include "FilePath.h"

#include "File64.h"
#include "logger.h"
#include "platform/Env.h"

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

namespace {

// Splits, joins, compares and classifies paths, mostly as plain string work in which '/' and '\'
// both count as separators, while a smaller group asks zt::Env or File64 about real files and
// folders. The name helpers build on each other: GetFileExt works on the result of GetBaseName,
// and the format tests at the end compare that extension through ExtIn. Home, program and config
// paths are computed on first use and then served from the globals below, which this mutex guards.
std::mutex g_cacheLock;
bool g_bHomeFound = false;
std::string g_strHomeDir;
bool g_bAppPathFound = false;
std::string g_strAppPath;
bool g_bConfigDirFound = false;
std::string g_strConfigDir;

bool IsSep(char c)
{
    return c == '/' || c == '\\';
}

size_t FindLastSep(const std::string& s)
{
    return s.find_last_of("/\\");
}

// Removes a single separator, so "a//" becomes "a/" and a lone "/" becomes empty; callers that
// must keep the root have to check the length first.
void DropOneTrailingSep(std::string& s)
{
    if (!s.empty() && IsSep(s.back()))
        s.pop_back();
}

// Folds A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// The listed extensions must carry their dot, because GetFileExt returns it too. Case is ignored:
// "A.ZTD" matches ".ztd".
bool ExtIn(const std::string& path, std::initializer_list<const char*> exts)
{
    std::string ext = GetFileExt(path);
    for (const char* e : exts)
        if (EqualsNoCase(ext, e))
            return true;
    return false;
}

bool HasDrivePrefix(const std::string& s)
{
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::string ComputeHomeDir()
{
    zt::Env* env = zt::Env::Default();
    std::string home;
    // HOME is asked only when the first variable cannot be read; if the outcome is still empty,
    // the system's record of the user's home is used.
    if (!env->GetEnvVar("TARVOLIXPLUS_HOME", home))
        env->GetEnvVar("HOME", home);
    if (home.empty())
        home = env->GetUserHomeDir();
    // Without any home the root is the only honest answer: the settings
    // folder then cannot be created and every use of it says so.
    if (home.empty())
        home = "/";
    return home;
}

}  // namespace

// The answer is fixed at the first call, so later changes to the environment variables go
// unnoticed until the caches are reset.
std::string GetHomeDir()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_bHomeFound) {
        g_strHomeDir = ComputeHomeDir();
        g_bHomeFound = true;
    }
    return g_strHomeDir;
}

const std::string& GetZtConfigDir()
{
    // Must come before the lock below: GetHomeDir takes the same non-recursive mutex, and calling
    // it with the lock held would deadlock.
    std::string home = GetHomeDir();
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_bConfigDirFound) {
        g_strConfigDir = home + "/.tarvolix/";
        g_bConfigDirFound = true;
    }
    // The reference is used after the lock is gone. That works because the string is set once and
    // afterwards changed only by FilePath_ResetCachesForTests, which therefore must not run while
    // others read it.
    return g_strConfigDir;
}

std::string GetAppPath()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_bAppPathFound) {
        g_strAppPath = zt::Env::Default()->GetProgramPath();
        g_bAppPathFound = true;
    }
    return g_strAppPath;
}

std::string GetAppDir()
{
    return GetParentDir(GetAppPath(), '/');
}

std::string GetTempDirectory()
{
    return zt::Env::Default()->GetTempDir();
}

// Tries temp0 to temp40 and returns the first name that does not exist, or an empty string when
// all 41 are taken. No file is created, so a second call gives the same name until the caller
// makes the file. The extension comes without its dot, and the folder is expected to end in a
// separator.
std::string GetTempFilePath(const char* extension)
{
    std::string dir = GetTempDirectory();
    for (int i = 0; i <= 40; i++) {
        std::string candidate = dir + "temp" + std::to_string(i) + "." + (extension ? extension : "");
        if (!File64::PathExists(candidate))
            return candidate;
    }
    return std::string();
}

void FilePath_ResetCachesForTests()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    g_bHomeFound = g_bAppPathFound = g_bConfigDirFound = false;
    g_strHomeDir.clear();
    g_strAppPath.clear();
    g_strConfigDir.clear();
}

// One trailing separator is ignored, so "/a/b/" and "/a/b" both give "/a/". When no separator is
// left, or only one at the very start, the result is the bare separator: "/a" gives "/".
std::string GetParentDir(const char* path, char separator)
{
    if (!path)
        return std::string();
    std::string s = path;
    DropOneTrailingSep(s);
    size_t pos = FindLastSep(s);
    if (pos == std::string::npos || pos == 0)
        s.clear();
    else
        s.resize(pos);
    EnsureTerminated(s, separator);
    return s;
}

// Keeps everything up to and including the last separator, so "/a/b/" comes back whole, unlike in
// GetParentDir. A path without a separator is returned as it is.
std::string GetFileDir(const std::string& path)
{
    size_t pos = FindLastSep(path);
    if (pos == std::string::npos)
        return path;
    return path.substr(0, pos + 1);
}

std::string GetBaseName(const char* path)
{
    if (!path)
        return std::string();
    std::string s = path;
    DropOneTrailingSep(s);
    size_t pos = FindLastSep(s);
    if (pos == std::string::npos)
        return s;
    return s.substr(pos + 1);
}

// Searching the base name alone keeps a dot in a folder name from counting: "/a.b/c" has no
// extension. The dot is part of the result, and only the last one matters: "x.tar.gz" gives ".gz".
std::string GetFileExt(const char* path)
{
    std::string base = GetBaseName(path);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    return base.substr(dot);
}

std::string GetTitleName(const std::string& path)
{
    std::string base = GetBaseName(path);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    return base;
}

void StripExtension(std::string& path)
{
    std::string ext = GetFileExt(path);
    // GetFileExt ignores a trailing separator, so for "a/b.txt/" it reports ".txt" although the
    // path does not end in it; the comparison leaves such a path alone.
    if (!ext.empty() && path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        path.resize(path.size() - ext.size());
}

void EnsureExtension(std::string& path, const char* extension)
{
    StripExtension(path);
    if (extension)
        path += extension;
}

void EnsureTerminated(std::string& path, char separator)
{
    if (path.empty() || !IsSep(path.back()))
        path += separator;
}

void EnsureNotTerminated(std::string& path)
{
    DropOneTrailingSep(path);
}

bool IsPathTerminated(const std::string& path)
{
    return !path.empty() && IsSep(path.back());
}

// An empty path counts as root, since it holds nothing but separators. With a drive, "C:" and
// "C:/" are roots, "C:/x" and "C:x" are not.
bool IsRootDir(const std::string& path)
{
    if (path.find_first_not_of("/\\") == std::string::npos)
        return true;
    return HasDrivePrefix(path) && path.size() < 4 && (path.size() == 2 || IsSep(path[2]));
}

// Compares text only: letter case matters, and "..", links or doubled separators are not resolved.
// "\a\" equals "/a".
bool PathsEqual(const std::string& a, const std::string& b)
{
    std::string x = a, y = b;
    DropOneTrailingSep(x);
    DropOneTrailingSep(y);
    replaceall(x, '\\', '/');
    replaceall(y, '\\', '/');
    return x == y;
}

bool IsAbsolutePath(const std::string& path)
{
    if (path.empty())
        return false;
    if (IsSep(path[0]))
        return true;
    // Windows paths stored in documents stay absolute: gluing a base in
    // front of them would make nonsense.
    return HasDrivePrefix(path) && path.size() >= 3 && IsSep(path[2]);
}

// Strips the leading folders both paths share, then adds one "../" for each separator left in
// base. With "/a/b/c.txt" and base "/a/d/", offset stops at 3, "d/" gives one "../", and the
// result is "../b/c.txt". Base needs its trailing separator, or its last component is not counted
// as a folder. When nothing is shared it returns false, but path still gets forward slashes.
bool ConvertToRelativePath(std::string& path, const std::string& base)
{
    std::string p = path, b = base;
    replaceall(p, '\\', '/');
    replaceall(b, '\\', '/');
    size_t offset = 0;
    for (;;) {
        size_t ps = p.find('/', offset);
        size_t bs = b.find('/', offset);
        if (ps == std::string::npos || ps != bs)
            break;
        // Compares the whole prefix from the start, ignoring ASCII case; equal separator positions
        // alone would also match "/a/" with "/b/".
        if (!EqualsNoCase(p.substr(0, ps), b.substr(0, bs)))
            break;
        offset = ps + 1;
    }
    if (offset == 0) {
        path = p;
        return false;
    }
    std::string result;
    for (size_t i = offset; i < b.size(); i++)
        if (b[i] == '/')
            result += "../";
    result += p.substr(offset);
    path = result;
    return true;
}

// A non-empty base is put in front whatever path holds, so absolute paths must be kept out by the
// caller. Base "/a/d" with "../b/c.txt" becomes "/a/d/../b/c.txt", then "/a/b/c.txt".
bool ConvertToAbsolutePath(std::string& path, const std::string& base)
{
    if (!base.empty()) {
        std::string prefix = base;
        EnsureTerminated(prefix, '/');
        path = prefix + path;
    }
    replaceall(path, '\\', '/');
    size_t pos = 0;
    for (;;) {
        size_t up = path.find("../", pos);
        if (up == std::string::npos)
            break;
        path.erase(up, 3);
        // Without two characters before the removed part there is no component to drop, and up - 2
        // would wrap around.
        if (up < 2)
            break;
        size_t sep = path.find_last_of('/', up - 2);
        if (sep == std::string::npos)
            break;
        // The component between that separator and the removed "../", with
        // its own trailing separator.
        path.erase(sep + 1, up - (sep + 1));
        pos = sep;
    }
    for (size_t dot; (dot = path.find("./")) != std::string::npos;)
        path.erase(dot, 2);
    return true;
}

bool IsAbsoluteLocalPathURL(const std::string& url)
{
    return url.size() > 7 && (url.compare(0, 8, "file:///") == 0 || url.compare(0, 7, "lua:///") == 0);
}

bool ExtractPathFromURL(std::string& url)
{
    if (url.size() > 7 && url.compare(0, 7, "file://") == 0)
        url.erase(0, 7);
    else if (url.size() >= 7 && url.compare(0, 6, "lua://") == 0)
        url.erase(0, 6);
    else
        return false;
    // "/C:/x" is a Windows path behind the URL's slash; "/x" is already the
    // path on this platform.
    if (!url.empty() && url[0] == '/' && HasDrivePrefix(url.substr(1)))
        url.erase(0, 1);
    return true;
}

bool EnsureDirExists(const std::string& folder)
{
    if (folder.empty())
        return false;
    zt::Env* env = zt::Env::Default();
    std::string path = folder;
    replaceall(path, '\\', '/');
    // Create each missing level from the top; existing ones are left as
    // they are (never loosened).
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        // Skips prefixes that end in a separator, which come from doubled or trailing slashes;
        // their folder was handled one step earlier.
        if (!part.empty() && part.back() != '/') {
            int rc = env->CreateDir(part, 0700);
            if (rc != 0 && rc != zt::kErrExists) {
                zt::FileInfo info;
                // Creating a level may fail for another reason although it is already there, for
                // example on a read-only volume, so only a level that is no folder ends the walk.
                if (env->Stat(part, info) != 0 || !info.isDir) {
                    xLog(LOG_WARNING, "Error '%s' when creating folder (%s)\n",
                         GetWinErrorText(static_cast<unsigned long>(rc)).c_str(), part.c_str());
                    return false;
                }
            }
        }
        if (pos == std::string::npos)
            break;
    }
    zt::FileInfo info;
    // CreateDir reports "exists" for a plain file as well, so this last check ensures that the
    // full path is a folder.
    if (env->Stat(path, info) != 0 || !info.isDir) {
        xLog(LOG_WARNING, "Error '%s' when creating folder (%s)\n",
             GetWinErrorText(static_cast<unsigned long>(zt::kErrNotDir)).c_str(), path.c_str());
        return false;
    }
    return true;
}

bool IsPathDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    std::string s = path;
    // Keeps "/" intact, which would otherwise shrink to an empty path.
    if (s.size() > 1)
        DropOneTrailingSep(s);
    zt::FileInfo info;
    return zt::Env::Default()->Stat(s, info) == 0 && info.isDir;
}

bool CheckFileWriteAccess(const std::string& path)
{
    int error = 0;
    if (!zt::Env::Default()->CanWrite(path, error)) {
        xLog(LOG_DEBUG, "File not writeable: %s\n", path.c_str());
        return false;
    }
    return HasWriteAccess(path);
}

bool HasWriteAccess(const std::string& path)
{
    // The kernel's permission test (mode bits and ACLs) is the whole security
    // check here; there are no mapped shares or access tokens to consult.
    zt::Env* env = zt::Env::Default();
    zt::FileInfo info;
    int rc = env->Stat(path, info);
    if (rc != 0) {
        xLog(LOG_DEBUG, "ERROR: Failed to get file SID: '%s'\n",
             GetWinErrorText(static_cast<unsigned long>(rc)).c_str());
        return false;
    }
    int error = 0;
    bool writable = env->CanWrite(path, error);
    xLog(LOG_DEBUG, "Got writeable ACL result: %d\n", writable ? 1 : 0);
    return writable;
}

void Utf8ToUnicode(std::string& text)
{
    (void)text;
}

std::string FormatSizeWithGroups(long long number, char separator)
{
    std::string s = std::to_string(number);
    size_t len = s.size();
    size_t groups = (len - 1) / 3;
    // Inserts from the right, so the positions still to come do not shift: 1234567 becomes
    // "1234,567", then "1,234,567".
    for (size_t i = 1; i <= groups; i++)
        s.insert(len - 3 * i, 1, separator);
    return s;
}

void replaceall(std::string& text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
}

// A negative length means the argument is NUL-terminated, and a null replacement deletes the
// matches. Only the text before the first NUL is searched.
void replaceall(std::string& text, const char* pattern, int patternLen, const char* replacement, int replacementLen)
{
    if (!pattern)
        return;
    size_t plen = patternLen < 0 ? std::strlen(pattern) : static_cast<size_t>(patternLen);
    if (plen == 0)
        return;
    size_t rlen = 0;
    if (replacement)
        rlen = replacementLen < 0 ? std::strlen(replacement) : static_cast<size_t>(replacementLen);
    const std::string cstr(text.c_str());
    const std::string pat(pattern, plen);
    size_t hit = cstr.find(pat);
    if (hit == std::string::npos)
        return;
    std::string out;
    size_t from = 0;
    while (hit != std::string::npos) {
        out.append(cstr, from, hit - from);
        if (rlen)
            out.append(replacement, rlen);
        // Continues behind the match in the source copy, so a replacement that contains the
        // pattern is not replaced again: "a" to "aa" turns "aba" into "aabaa".
        from = hit + plen;
        hit = cstr.find(pat, from);
    }
    out.append(cstr, from, std::string::npos);
    text.swap(out);
}

// Goes by the name alone, never the content. This list is the union of the encrypted and
// unencrypted lists and also of the html and sqlite ones, so a new extension belongs in three
// lists.
bool is_main_format(const std::string& path)
{
    return ExtIn(path, {".ztd", ".zte", ".ztdb", ".ztde", ".ztz"});
}

bool is_main_unencrypted_format(const std::string& path)
{
    return ExtIn(path, {".ztd", ".ztdb", ".ztz"});
}

bool is_main_encrypted_format(const std::string& path)
{
    return ExtIn(path, {".zte", ".ztde"});
}

bool is_main_html_format(const std::string& path)
{
    return ExtIn(path, {".ztd", ".zte", ".ztz"});
}

bool is_main_sqlite_format(const std::string& path)
{
    return ExtIn(path, {".ztdb", ".ztde"});
}

bool IsImageFile(const std::string& path)
{
    return ExtIn(path, {".jpg", ".jpeg", ".png", ".gif"});
}
