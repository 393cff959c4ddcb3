// Directory walks and file copy over the platform Env.
#include "EnumDirectory.h"

#include "File64.h"
#include "logger.h"
#include "platform/Env.h"

#include <string>
#include <vector>

namespace {

// The negative values go back to EnumDirectory's caller unchanged, while RunWalk turns
// WALK_STOPPED into 0. It has to differ from WALK_DONE so that a stop deep in the tree ends each
// level of the recursion above it.
enum WalkResult { WALK_DONE = 0, WALK_NO_FOLDER = -1, WALK_NO_STATUS = -2, WALK_STOPPED = 1 };

struct Walk {
    EnumDirCallback callback;
    void* user;
    int flags;
    bool lenient;  // New_EnumDirectory: never fails, skips what it cannot see
};

// For folder "a/" and name "x" a strict walk builds "a//x" and a lenient one "a/x". An empty
// folder gives "/x" in both.
std::string JoinEntry(const std::string& folder, const std::string& name, bool lenient)
{
    if (!lenient)
        return folder + "/" + name;
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

int WalkFolder(const Walk& walk, const std::string& folder)
{
    zt::Env* env = zt::Env::Default();
    std::vector<std::string> names;
    if (env->ListDir(folder, names) != 0)
        return walk.lenient ? WALK_DONE : WALK_NO_FOLDER;
    for (const std::string& name : names) {
        // Paths are built whole: a path cut at a buffer's end would name a
        // different file, and a deletion walk would act on it.
        std::string path = JoinEntry(folder, name, walk.lenient);
        zt::FileInfo info;
        // With false a link's own status is read, so a link to a folder counts as a file here and
        // the recursion cannot leave the tree or run in a circle.
        if (env->Stat(path, info, false) != 0) {
            if (walk.lenient)
                continue;
            return WALK_NO_STATUS;
        }
        if (!info.isDir) {
            if ((walk.flags & ENUM_LIST_FILES) && !walk.callback(path.c_str(), walk.user))
                return WALK_STOPPED;
            continue;
        }
        if ((walk.flags & ENUM_LIST_DIRS) && !walk.callback(path.c_str(), walk.user))
            return WALK_STOPPED;
        // Descending does not depend on ENUM_LIST_DIRS: flags 5 (1 + 4) report the files at each
        // depth but no folder. A folder is reported before its contents, so a callback that
        // removes it makes the listing below fail.
        if (walk.flags & ENUM_RECURSIVE) {
            int rc = WalkFolder(walk, path);
            if (rc != WALK_DONE)
                return rc;
        }
    }
    return WALK_DONE;
}

int RunWalk(const char* folder, EnumDirCallback callback, void* user, int flags, bool lenient)
{
    if (!folder || !callback)
        return lenient ? 0 : -1;
    Walk walk{callback, user, flags, lenient};
    int rc = WalkFolder(walk, folder);
    return rc == WALK_STOPPED ? 0 : rc;
}

// Compares device and inode, so two spellings of a path or two hard links are recognised as one
// file. A path without a status, such as a target yet to be created, counts as different.
bool SameFile(const std::string& a, const std::string& b)
{
    zt::Env* env = zt::Env::Default();
    zt::FileInfo ia, ib;
    if (env->Stat(a, ia) != 0 || env->Stat(b, ib) != 0)
        return false;
    return ia.device == ib.device && ia.inode == ib.inode;
}

}  // namespace

int EnumDirectory(const char* folder, EnumDirCallback callback, void* user, int flags)
{
    return RunWalk(folder, callback, user, flags, false);
}

int New_EnumDirectory(const char* folder, EnumDirCallback callback, void* user, int flags)
{
    return RunWalk(folder, callback, user, flags, true);
}

bool copy_file(const std::string& source, const std::string& target)
{
    File64 src;
    // Sharing writes means Open takes no lock on the source, so a file that another handle is
    // writing can still be copied.
    if (!src.Open(source, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING)) {
        xLog(LOG_INFO, "copy_file: fail to open file [%s]\n", source.c_str());
        return false;
    }
    // Creating the target would empty the source when both are one file.
    if (SameFile(source, target)) {
        xLog(LOG_INFO, "copy_file: fail to create file [%s]\n", target.c_str());
        return false;
    }
    File64 dst;
    if (!dst.Open(target, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
        xLog(LOG_INFO, "copy_file: fail to create file [%s]\n", target.c_str());
        return false;
    }
    char chunk[1024];
    long long copied = 0;
    for (;;) {
        int got = src.Read(chunk, sizeof(chunk));
        if (got == 0)
            break;
        // The logged offset includes the chunk that failed: when writing the third full chunk
        // fails, it says 3072.
        if (got < 0 || dst.Write(chunk, static_cast<uint64_t>(got)) != got) {
            if (got > 0)
                copied += got;
            if (got > 0)
                xLog(LOG_INFO, "copy_file: copy failed at byte offset %lld [%s]\n", copied, target.c_str());
            // The target must be closed before it is deleted: dst holds an exclusive lock from
            // Open, and DeleteFileA refuses a locked file.
            src.Close();
            dst.Close();
            File64::DeleteFileA(target);
            return false;
        }
        copied += got;
    }
    src.Close();
    // The last bytes reach the file only here; a failure must fail the copy.
    if (!dst.Close()) {
        xLog(LOG_INFO, "copy_file: copy failed at byte offset %lld [%s]\n", copied, target.c_str());
        File64::DeleteFileA(target);
        return false;
    }
    return true;
}
