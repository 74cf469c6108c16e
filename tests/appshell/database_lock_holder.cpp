// Holds a SQLite database file locked as another program of the user's may: opens it (made when missing),
// begins an exclusive transaction, says "locked" on standard output and keeps the lock until a signal ends
// it.
// Usage: database_lock_holder PATH
#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: database_lock_holder PATH\n");
        return 2;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
        std::fprintf(stderr, "database_lock_holder: cannot open %s: %s\n", argv[1], sqlite3_errmsg(db));
        return 1;
    }
    // A lock the owner had first is waited for a while.
    sqlite3_busy_timeout(db, 10000);
    char *error = nullptr;
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "database_lock_holder: no exclusive lock: %s\n", error ? error : "");
        sqlite3_free(error);
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
