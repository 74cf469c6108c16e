// Holds a SQLite database file locked as another program of the user's may: waits until the file exists and
// holds a table (its owner has begun to use it), begins an exclusive transaction, says "locked" on standard
// output and keeps the lock until a signal ends it.
// Usage: database_lock_holder PATH
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// The database's tables, or -1 when it cannot be read now.
int tables(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "select count(*) from sqlite_master where type = 'table'", -1, &stmt, nullptr)
            == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: database_lock_holder PATH\n");
        return 2;
    }
    for (;;) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK && tables(db) > 0
            && sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            std::printf("locked\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        sqlite3_close(db);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
