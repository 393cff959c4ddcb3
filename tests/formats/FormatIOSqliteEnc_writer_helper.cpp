// Child of the encrypted-document crash tests, killed with SIGKILL at some
// moment by its parent:
//   txn PATH PW        for i = 0, 1, ...: one transaction that adds a row with
//                      a blob of some pages, deletes an older one and bumps
//                      the counter; prints "commit <i>" after each commit.
//   txn-keep PATH PW   the same with the journal kept between commits
//                      (journal_mode=PERSIST, as the server runs documents).
//   rekey PATH PW1 PW2 re-keys the file to PW2, PW1, PW2, ...; prints
//                      "rekey <i>" before and "rekeyed <i>" after each one.
#include "formats/CppSQLite3.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    CppSQLite3DB db;
    CppSQLite3Exception err;
    db.open(argv[2], &err);
    db.setPassword(argv[3], &err);
    if (err.errorCode() != 0)
        return 3;
    if (mode == "txn" || mode == "txn-keep") {
        if (mode == "txn-keep")
            db.execDML("PRAGMA journal_mode=PERSIST", &err);
        // A small cache makes SQLite spill pages to the file mid-transaction.
        db.execDML(
            "PRAGMA cache_size=8; create table if not exists c(n); create table if not exists t(b);"
            "insert into c select 0 where not exists (select 1 from c)",
            &err);
        if (err.errorCode() != 0)
            return 4;
        for (long i = 0;; ++i) {
            const std::string sql = "begin; insert into t values(randomblob(" +
                                    std::to_string(500 + (i * 7919) % 40000) +
                                    ")); delete from t where rowid % 3 = " + std::to_string(i % 3) +
                                    " and rowid < (select max(rowid) - 5 from t); update c set n = n + 1; commit";
            if (db.execDML(sql.c_str(), &err) < 0)
                return 5;
            std::printf("commit %ld\n", i);
            std::fflush(stdout);
        }
    }
    if (mode == "rekey" && argc >= 5) {
        db.execDML("PRAGMA cache_size=8", &err);
        for (long i = 0;; ++i) {
            std::printf("rekey %ld\n", i);
            std::fflush(stdout);
            db.changePassword(argv[i % 2 == 0 ? 4 : 3], &err);
            if (err.errorCode() != 0)
                return 6;
            std::printf("rekeyed %ld\n", i);
            std::fflush(stdout);
        }
    }
    return 2;
}
