// Temporary folders for tests.
#include "support/TempDir.h"

#include "FilePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TempDir::TempDir()
{
    // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zt_test_XXXXXX";
    // mkdtemp replaces the six X characters inside tmpl itself, so it needs a writable buffer.
    char* made = mkdtemp(tmpl.data());
    if (!made)
        ADD_FAILURE() << "cannot create a temporary folder from " << tmpl;
    else
        m_strPath = made;
}

TempDir::~TempDir()
{
    // Empty when the constructor could not make the folder; there is nothing to remove.
    if (m_strPath.empty())
        return;
    // The error_code overloads keep file system errors from throwing out of the destructor.
    std::error_code ec;
    // Tests make folders read-only; give the owner its rights back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_strPath, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Rights are added before the iterator moves on and enters the folder. Links are left out
        // because permissions() follows them and would change a target outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator visits only what lies below the top folder, so that one is handled separately.
    std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_strPath, ec);
}

bool TempDir::WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write error such as a full disk shows up in fail() below.
    out.close();
    return !out.fail();
}

std::string TempDir::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link exists too.
    return lstat(path.c_str(), &st) == 0;
}

int TempDir::Mode(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    // Masks off the file type: a regular file's 0100644 becomes 0644.
    return static_cast<int>(st.st_mode & 07777);
}

ScopedZtHome::ScopedZtHome()
{
    const char* old = std::getenv("TARVOLIXPLUS_HOME");
    // Keeps an unset variable apart from one set to "", so that the destructor can restore either.
    m_bHadValue = old != nullptr;
    if (old)
        m_strOldValue = old;
    setenv("TARVOLIXPLUS_HOME", m_dir.path().c_str(), 1);
    // Must follow setenv, or folders cached from the old value would stay in use.
    FilePath_ResetCachesForTests();
}

ScopedZtHome::~ScopedZtHome()
{
    if (m_bHadValue)
        setenv("TARVOLIXPLUS_HOME", m_strOldValue.c_str(), 1);
    else
        unsetenv("TARVOLIXPLUS_HOME");
    FilePath_ResetCachesForTests();
}
