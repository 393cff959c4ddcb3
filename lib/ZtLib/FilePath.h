// Path helpers over UTF-8 strings: the per-user home and settings folders, the
// running program's path, the temporary folder, the parts of a path, absolute
// and relative paths, file URLs, the document and picture extension tests, a
// digit-grouping formatter and the write-access check. Functions that take a
// path apart accept both "/" and "\" as separators; paths built for the file
// system use "/".
// Thread-safety: the cached folders are filled once under a lock; everything
// else works on the caller's strings only.
#pragma once

#include <cstdint>
#include <string>

// --- Folders of the process ----------------------------------------------

// The home folder: TARVOLIXPLUS_HOME when set (even to an empty value), else
// HOME when set; when the value so taken is empty, the home folder the user
// database gives. Computed on the first call; no separator added.
std::string GetHomeDir();
// The settings folder: the home folder followed by "/.tarvolix/" (always ends
// with "/"). Cached; the folder is not created here.
const std::string& GetZtConfigDir();
// Full path of the running program file (cached); empty when unknown.
std::string GetAppPath();
// The program's folder, ending with "/".
std::string GetAppDir();
// The temporary folder, ending with "/".
std::string GetTempDirectory();
// The first of "<temp>temp0.<ext>" ... "<temp>temp40.<ext>" that does not
// exist; empty when all 41 exist.
std::string GetTempFilePath(const char* extension);
// Forgets the cached folders so the next calls read the environment again.
// For tests only; must not race with other calls.
void FilePath_ResetCachesForTests();

// --- Parts of a path -------------------------------------------------------

// Drops one trailing separator, cuts from the last separator on, and ends the
// result with `separator` (a bare name gives the separator alone); empty for
// a null path.
std::string GetParentDir(const char* path, char separator);
inline std::string GetParentDir(const std::string& path, char separator)
{
    return GetParentDir(path.c_str(), separator);
}
// The path up to and including its last separator; the whole path without one.
std::string GetFileDir(const std::string& path);
// The last component (one trailing separator ignored).
std::string GetBaseName(const char* path);
inline std::string GetBaseName(const std::string& path)
{
    return GetBaseName(path.c_str());
}
// From the last "." of the base name to its end, dot included; empty when the
// base name has none.
std::string GetFileExt(const char* path);
inline std::string GetFileExt(const std::string& path)
{
    return GetFileExt(path.c_str());
}
// The base name without its extension.
std::string GetTitleName(const std::string& path);
// Removes the extension (as GetFileExt finds it) from the end of the string.
void StripExtension(std::string& path);
// Replaces the extension with `extension` (given with its dot).
void EnsureExtension(std::string& path, const char* extension);
// Appends `separator` unless the path already ends with "/" or "\".
void EnsureTerminated(std::string& path, char separator);
// Removes one trailing "/" or "\".
void EnsureNotTerminated(std::string& path);
// Non-empty and ending with "/" or "\".
bool IsPathTerminated(const std::string& path);
// True for a root: empty, only separators, or a drive root ("C:", "C:\").
bool IsRootDir(const std::string& path);
// Equal after dropping one trailing separator and turning "\" into "/";
// letter case counts.
bool PathsEqual(const std::string& a, const std::string& b);

// --- Absolute and relative paths ---------------------------------------------

// Starts with a separator, or with a drive letter, a colon and a separator.
bool IsAbsolutePath(const std::string& path);
// Rewrites `path` relative to folder `base` (a base that does not end with a
// separator counts as a file in its folder). False when the two share no
// leading component; the path then only has its "\" turned into "/".
bool ConvertToRelativePath(std::string& path, const std::string& base);
// Prefixes `base` (when non-empty) and resolves "../" and "./"; always true.
bool ConvertToAbsolutePath(std::string& path, const std::string& base);
// Longer than 7 characters and beginning with "file:///" or "lua:///".
bool IsAbsoluteLocalPathURL(const std::string& url);
// Turns a "file://" (or "lua://") URL into its path; false, leaving the text
// alone, for anything else. "file:///C:/x" gives "C:/x", "file:///x" "/x".
bool ExtractPathFromURL(std::string& url);

// --- Files and folders -------------------------------------------------------

// Creates the folder and its missing parents (0700: they hold user data);
// true also when it exists; false (logged) when creation failed.
bool EnsureDirExists(const std::string& folder);
// True when the path names an existing folder; false for null or empty.
bool IsPathDirectory(const char* path);
inline bool IsPathDirectory(const std::string& path)
{
    return IsPathDirectory(path.c_str());
}
// False, logged at level 5, when the process may not write the file
// (missing files included); otherwise HasWriteAccess(path).
bool CheckFileWriteAccess(const std::string& path);
// The permission check for the calling user; false only when the file's
// status cannot be read.
bool HasWriteAccess(const std::string& path);

// --- Text helpers ---------------------------------------------------------------

// Wide-character conversion: a no-op, UTF-8 is the native form here.
void Utf8ToUnicode(std::string& text);
// Decimal number with `separator` between groups of three digits.
std::string FormatSizeWithGroups(long long number, char separator);
// Every byte `from` becomes `to`.
void replaceall(std::string& text, char from, char to);
// Replaces every non-overlapping occurrence of the pattern, left to right; a
// negative length means up to the NUL (null pattern: nothing, null
// replacement: empty); an empty pattern does nothing. Treats the text as a C
// string: when something is replaced, text after an embedded NUL is dropped.
void replaceall(std::string& text, const char* pattern, int patternLen, const char* replacement, int replacementLen);

// --- Extension tests (letter case ignored) -------------------------------------

bool is_main_format(const std::string& path);              // .ztd .zte .ztdb .ztde .ztz
bool is_main_unencrypted_format(const std::string& path);  // .ztd .ztdb .ztz
bool is_main_encrypted_format(const std::string& path);    // .zte .ztde
bool is_main_html_format(const std::string& path);         // .ztd .zte .ztz
bool is_main_sqlite_format(const std::string& path);       // .ztdb .ztde
bool IsImageFile(const std::string& path);                 // .jpg .jpeg .png .gif
