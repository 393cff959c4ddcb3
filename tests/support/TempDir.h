// Test helpers for the file system: a unique temporary folder that is removed
// with everything in it when the object goes away, small whole-file helpers,
// and a scope that points the settings home (TARVOLIXPLUS_HOME) at a fresh
// temporary folder. Work on the real file system without going through the
// Env, so a fault-injecting Env does not disturb the test's own bookkeeping.
// Thread-safety: one test thread; ScopedZtHome changes the environment.
#pragma once

#include <string>

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& path() const { return m_strPath; }
    // path() + "/" + name.
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

    // Whole-file helpers on real paths; WriteFile creates or replaces.
    static bool WriteFile(const std::string& path, const std::string& content);
    // The file's bytes; empty when it cannot be read (see Exists).
    static std::string ReadFile(const std::string& path);
    static bool Exists(const std::string& path);
    // Permission bits (07777 part) of path; -1 when it is missing.
    static int Mode(const std::string& path);

private:
    std::string m_strPath;
};

// Sets TARVOLIXPLUS_HOME to a fresh temporary folder and clears the cached
// folders of FilePath, so GetZtConfigDir() lies inside it; restores the
// previous value (and clears the caches again) at the end.
class ScopedZtHome
{
public:
    ScopedZtHome();
    ~ScopedZtHome();
    ScopedZtHome(const ScopedZtHome&) = delete;
    ScopedZtHome& operator=(const ScopedZtHome&) = delete;

    // The home folder (no trailing "/").
    const std::string& home() const { return m_dir.path(); }
    // home() + "/.tarvolix/".
    std::string configDir() const { return m_dir.path() + "/.tarvolix/"; }

private:
    TempDir m_dir;
    bool m_bHadValue;
    std::string m_strOldValue;
};
