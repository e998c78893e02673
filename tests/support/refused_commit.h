// A commit that SQLite itself refuses: while a RefusedCommits object lives, every connection
// opened in the process carries a commit hook, and arm() makes the next commit of any of them
// fail. A refusing hook turns that COMMIT into a rollback, the way a commit that cannot be
// written ends. Connections opened before the object was made carry no hook.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace zarn::test {

class RefusedCommits {
public:
    RefusedCommits() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&installHook)); }
    ~RefusedCommits()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&installHook));
        armed().store(false);
    }
    RefusedCommits(const RefusedCommits&) = delete;
    RefusedCommits& operator=(const RefusedCommits&) = delete;

    // The next commit of a hooked connection fails; the ones after it succeed again.
    void arm() { armed().store(true); }
    bool armedStill() const { return armed().load(); }

private:
    static std::atomic<bool>& armed()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static int refuse(void*) { return armed().exchange(false) ? 1 : 0; }
    static int installHook(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        sqlite3_commit_hook(db, &RefusedCommits::refuse, nullptr);
        return SQLITE_OK;
    }
};

}  // namespace zarn::test
