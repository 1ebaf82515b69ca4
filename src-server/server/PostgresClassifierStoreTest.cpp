#include "server/PostgresClassifierStore.h"

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/socket/SocketTestSupport.h"
#include "server/PostgresTestSupport.h"
#include "testing/Eventually.h"
#include "testing/MessageOf.h"

namespace norvale::quillmark {
namespace {

using namespace std::chrono_literals;
using Connection = PostgresClassifierStore::Connection;
using Stored = ClassifierStore::Stored;

using testing::commitNew;
using testing::connect;
using ::testing::HasSubstr;
using testing::messageOf;
using testing::query;

class PostgresClassifierStoreTest : public testing::PostgresTest {};

const std::string Binary = [] {
    std::string bytes("\0\0\xff\0", 4);
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}();

TEST_F(PostgresClassifierStoreTest, KeepsBinaryBytesThroughCreateAppendCheckpointAndRemove) {
    PostgresClassifierStore store(_connection);
    EXPECT_EQ(store.load("news"), std::nullopt);

    auto create = store.write("news");
    EXPECT_EQ(create->version(), 0u);
    EXPECT_THROW(create->append(std::vector<std::string>{"x"}), ClassifierStoreException);
    ASSERT_TRUE(create->create(Binary));
    const std::uint64_t created = create->commit();
    EXPECT_GT(created, 0u);
    EXPECT_EQ(store.load("news"), (Stored{created, Binary, {}}));

    const std::vector<std::string> records{std::string("\0", 1), "\xff\xfe", Binary};
    auto append = store.write("news");
    EXPECT_EQ(append->version(), created);
    EXPECT_FALSE(append->create("again"));
    append->append(std::span(records).first(2));  // one commit, two appends: a group
    append->append(std::span(records).subspan(2));
    const std::uint64_t appended = append->commit();
    EXPECT_GT(appended, created);
    EXPECT_EQ(store.load("news"), (Stored{appended, Binary, records}));
    EXPECT_EQ(store.load("news", created), (Stored{appended, std::nullopt, records}));
    EXPECT_EQ(store.load("news", appended), (Stored{appended, std::nullopt, {}}));
    EXPECT_EQ(store.size("news"), 2 * Binary.size() + 3);

    auto checkpoint = store.write("news");
    checkpoint->checkpoint("folded");
    checkpoint->append(std::vector<std::string>{"after"});
    const std::uint64_t folded = checkpoint->commit();
    // A caller that holds the old snapshot gets the new one whole.
    EXPECT_EQ(store.load("news", appended), (Stored{folded, "folded", {"after"}}));
    EXPECT_EQ(store.size("news"), 11u);

    auto remove = store.write("news");
    EXPECT_TRUE(remove->remove());
    EXPECT_EQ(remove->commit(), 0u);
    EXPECT_FALSE(store.exists("news"));
    EXPECT_EQ(store.size("news"), 0u);
    EXPECT_EQ(store.load("news"), std::nullopt);

    // A new classifier of the same name never repeats a version of the old one.
    EXPECT_GT(commitNew(store, "news", "new"), folded);
    EXPECT_EQ(store.load("news", folded)->snapshot, "new");
}

TEST_F(PostgresClassifierStoreTest, TwoStoresSeeEachOthersCommitsAndAreNotified) {
    PostgresClassifierStore first(_connection);
    PostgresClassifierStore second(_connection);
    const auto changes = second.listen();
    ASSERT_NE(changes, nullptr);

    const std::uint64_t version = commitNew(first, "news", "snapshot");
    EXPECT_EQ(second.version("news"), version);
    EXPECT_EQ(changes->wait(10s), (std::vector<ClassifierStore::Change>{{"news", version}}));

    auto append = second.write("news");
    append->append(std::vector<std::string>{"record"});
    const std::uint64_t appended = append->commit();
    EXPECT_EQ(first.load("news", version), (Stored{appended, std::nullopt, {"record"}}));

    // A transaction that changes nothing, or none that commits, announces nothing.
    EXPECT_EQ(first.write("news")->commit(), appended);
    first.write("news")->append(std::vector<std::string>{"dropped"});
    auto remove = first.write("news");
    ASSERT_TRUE(remove->remove());
    remove->commit();
    std::vector<ClassifierStore::Change> seen;
    while (seen.size() < 2) {
        const auto more = changes->wait(10s);
        ASSERT_FALSE(more.empty()) << "a commit was not announced";
        seen.insert(seen.end(), more.begin(), more.end());
    }
    EXPECT_EQ(seen, (std::vector<ClassifierStore::Change>{{"news", appended}, {"news", 0}}));
    EXPECT_TRUE(changes->wait(200ms).empty());
}

TEST_F(PostgresClassifierStoreTest,
       ASecondWriterWaitsForTheFirstOrItsLockTimeoutAndOtherKeysDoNot) {
    PostgresClassifierStore store(_connection);
    PostgresClassifierStore other(_connection);  // another server
    // Declared before the first transaction, so that a failing check ends it (and releases its
    // lock) before these wait for their threads.
    std::future<bool> otherKey;
    std::future<std::uint64_t> second;
    auto first = store.write("news");
    ASSERT_TRUE(first->create("first"));

    otherKey = std::async(std::launch::async, [&] {
        auto transaction = other.write("sport");
        return transaction->create("sport") && transaction->commit() != 0;
    });
    ASSERT_EQ(otherKey.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(otherKey.get());

    second = std::async(std::launch::async, [&] {
        auto transaction = other.write("news");
        return transaction->version();
    });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    // A commit that keeps the lock lets nobody in; the one that ends the transaction does.
    const std::uint64_t kept = first->commitKeepingLock();
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    first->append(std::vector<std::string>{"record"});
    const std::uint64_t committed = first->commit();
    EXPECT_GT(committed, kept);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(second.get(), committed);

    // A writer gives up on a lock held for longer than its lock timeout, also when the
    // connection string sets options of its own, and goes on after.
    PostgresClassifierStore impatient(_connection, 1, 300ms);
    PostgresClassifierStore withOptions(_connection + " options='-c search_path=public'", 1, 300ms,
                                        5s);
    auto holder = store.write("news");
    for (PostgresClassifierStore* waiting : {&impatient, &withOptions}) {
        EXPECT_THAT(messageOf<ClassifierStoreException>([&] { waiting->write("news"); }),
                    HasSubstr("writer lock of classifier 'news' failed: ERROR: canceling "
                              "statement due to lock timeout"));
    }
    holder.reset();
    EXPECT_EQ(impatient.write("news")->version(), committed);
}

TEST_F(PostgresClassifierStoreTest, AnUncommittedTransactionLeavesNothing) {
    PostgresClassifierStore store(_connection);
    commitNew(store, "kept", "kept");
    enum class End { Dropped, ConnectionKilled, RecordRefused };
    for (const End end : {End::Dropped, End::ConnectionKilled, End::RecordRefused}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::string freshKey = "fresh" + std::to_string(static_cast<int>(end));
        const auto before = store.load("kept");

        auto fresh = store.write(freshKey);
        ASSERT_TRUE(fresh->create("fresh"));
        auto kept = store.write("kept");
        kept->append(std::vector<std::string>{"lost"});
        if (end != End::RecordRefused) kept->checkpoint("lost");
        if (end == End::RecordRefused) {
            // The record's insert fails inside the commit's pipeline.
            const Connection admin = connect(_connection);
            query(admin.get(),
                  "ALTER TABLE quillmark_journal ADD CONSTRAINT refused CHECK (record <> 'lost')",
                  PGRES_COMMAND_OK);
            EXPECT_THAT(messageOf<ClassifierStoreException>([&] { kept->commit(); }),
                        HasSubstr("committing of classifier 'kept' failed: ERROR: new row"));
            query(admin.get(), "ALTER TABLE quillmark_journal DROP CONSTRAINT refused",
                  PGRES_COMMAND_OK);
        }
        if (end == End::ConnectionKilled) {
            // Both transactions hold an advisory lock; their connections end as a crash would.
            const Connection killer = connect(_connection);
            EXPECT_EQ(query(killer.get(),
                            "SELECT count(pg_terminate_backend(pid)) FROM pg_locks "
                            "WHERE locktype = 'advisory' AND database = (SELECT oid "
                            "FROM pg_database WHERE datname = current_database())"),
                      "2");
            EXPECT_THROW(kept->commit(), ClassifierStoreException);
            EXPECT_THROW(fresh->commit(), ClassifierStoreException);
        }
        fresh.reset();
        kept.reset();

        EXPECT_EQ(store.load("kept"), before);
        EXPECT_FALSE(store.exists(freshKey));
        // The store goes on with new connections.
        EXPECT_GT(commitNew(store, freshKey, "fresh"), before->version);
    }
}

TEST_F(PostgresClassifierStoreTest, ACommitIsReportedWhenTheConnectionEndsRightAfterIt) {
    PostgresClassifierStore store(_connection);
    const Connection observer = connect(_connection);
    // The pid of the backend that waits for a lock with a statement like pattern.
    const auto waiting = [&](const std::string& pattern) {
        const std::string sql =
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
            "wait_event_type = 'Lock' AND query LIKE '" +
            pattern + "'";
        std::string pid;
        testing::eventually([&] { return !(pid = query(observer.get(), sql)).empty(); }, 10s,
                            100ms);
        return pid;
    };
    auto transaction = store.write("news");
    ASSERT_TRUE(transaction->create("snapshot"));
    // Another session alters the version sequence once the commit lets go of it, so that the
    // next transaction's version waits; its connection is ended there, after the COMMIT ran.
    const Connection blocker = connect(_connection);
    ASSERT_EQ(PQsendQuery(blocker.get(), "BEGIN; ALTER SEQUENCE quillmark_versions INCREMENT 1"),
              1);
    ASSERT_NE(waiting("BEGIN; ALTER%"), "");
    auto committing =
        std::async(std::launch::async, [&] { return transaction->commitKeepingLock(); });
    const std::string pid = waiting("%nextval%");
    EXPECT_EQ(query(observer.get(), "SELECT pg_terminate_backend(" + pid + ")"), "t");
    while (const testing::Result result{PQgetResult(blocker.get())}) {
    }
    query(blocker.get(), "ROLLBACK", PGRES_COMMAND_OK);
    const std::uint64_t committed = committing.get();
    EXPECT_GT(committed, 0u);
    EXPECT_EQ(store.version("news"), committed);
    // Its lock ended with the connection: it commits no more.
    EXPECT_THROW(transaction->commit(), ClassifierStoreException);
}

TEST_F(PostgresClassifierStoreTest, AHungDatabaseIsGivenUpAfterThePatience) {
    constexpr std::chrono::milliseconds patience = 2s;
    // Given up, a call ends well before its database thaws; sanitizer builds take longer to make
    // and send the large record, so its freeze outlasts their wider bound too.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr auto bound = 2 * patience + 4s;
#else
    constexpr auto bound = 2 * patience + 1s;
#endif
    PostgresClassifierStore store(_connection, 1, 1s, patience);
    commitNew(store, "news", "snapshot");  // its connection goes back to the pool
    const Connection observer = connect(_connection);

    struct Case {
        const char* call;
        std::size_t record;  // appended and committed; 0: a read on a pooled connection
        std::chrono::milliseconds frozen;
        const char* failure;  // null: answers
    };
    const Case cases[] = {
        {"a read", 0, 4s,
         "reading the version of classifier 'news' failed: the database did not answer for 2 s; "
         "its connection was closed."},
        {"a commit of a record larger than the socket buffers", 32 << 20, 9s,
         "committing of classifier 'news' failed: the database did not answer for 2 s; its "
         "connection was closed. The commit may have been applied"},
        {"a commit that goes on while its outcome is asked for", 6, 3s, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::unique_ptr<ClassifierStore::Transaction> append;
        if (c.record != 0) {
            append = store.write("news");
            append->append(std::vector<std::string>{std::string(c.record, 'x')});
        }
        const std::string pid = query(
            observer.get(),
            std::string("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                        "pid <> pg_backend_pid() AND ") +
                (append ? "pid IN (SELECT pid FROM pg_locks WHERE locktype = 'advisory')"
                        : "state = 'idle'"));
        ASSERT_FALSE(pid.empty());
        // The database's server process stops for a while (SIGSTOP: a hung host whose kernel
        // still takes bytes); the future of std::async waits for the thaw when it is destroyed,
        // so the process goes on in the end, also when a check fails.
        const int frozen = std::stoi(pid);
        ::kill(frozen, SIGSTOP);
        const auto thaw = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(c.frozen);
            ::kill(frozen, SIGCONT);
        });
        const auto began = std::chrono::steady_clock::now();
        try {
            const std::uint64_t version = append ? append->commit() : store.version("news");
            EXPECT_EQ(c.failure, nullptr) << "answered " << version;
            if (append) {
                EXPECT_EQ(store.version("news"), version);
            }
        } catch (const ClassifierStoreException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.failure ? c.failure : "no failure"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, bound);
    }
}

TEST_F(PostgresClassifierStoreTest, StartUpFailuresSaySoWithoutThePassword) {
    const std::size_t at = _cluster.find("port=") + 5;
    const std::string port = _cluster.substr(at, _cluster.find(' ', at) - at);
    const std::string named = "host=127.0.0.1 port=" + port + "': ";
    const std::string missing = "database \"missing\" does not exist";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {_cluster + " dbname=missing password=hunter2", {"dbname=missing ", named, missing}},
        {"postgresql://quillmark:hunter2@127.0.0.1:" + port + "/missing", {named, missing}},
        {"password=hunter2 nonsense=1",
         {"<unreadable connection string>: invalid connection option \"nonsense\""}},
    };
    const auto refusal = [](const std::string& connection) {
        return messageOf<ClassifierStoreException>([&] { PostgresClassifierStore{connection}; });
    };
    for (const auto& [connection, expected] : cases) {
        SCOPED_TRACE(connection);
        const std::string message = refusal(connection);
        EXPECT_TRUE(message.starts_with("Cannot connect to the PostgreSQL database ")) << message;
        EXPECT_THAT(message, ::testing::Not(HasSubstr("hunter2")));
        for (const std::string& part : expected) EXPECT_THAT(message, HasSubstr(part));
    }

    // A server that takes the connection and never answers: connecting gives up after the
    // default timeout, or the connection string's own.
    const net::socket::test_support::Listener silent;
    const std::string listening = "host=127.0.0.1 port=" + std::to_string(silent.port());
    const std::pair<std::string, int> timeouts[] = {{"", 10}, {" connect_timeout=2", 2}};
    for (const auto& [extra, seconds] : timeouts) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_THAT(refusal(listening + extra), HasSubstr("timeout expired"));
        // libpq sets its deadline in whole seconds of the wall clock, so it gives up as much as
        // a second before the timeout has passed.
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GT(took, std::chrono::seconds(seconds - 1)) << extra;
        EXPECT_LT(took, std::chrono::seconds(seconds) + 5s) << extra;
    }

    // Tables of a layout this code does not know are refused, not used.
    { PostgresClassifierStore store(_connection); }
    const Connection database = connect(_connection);
    query(database.get(), "UPDATE quillmark_schema SET version = 7 RETURNING version");
    EXPECT_THAT(refusal(_connection), HasSubstr("layout version 7"));

    // A role that may use the tables but not create any starts on tables made before.
    query(database.get(), "UPDATE quillmark_schema SET version = 1 RETURNING version");
    const std::string role = "qm_user_" + std::to_string(::getpid());
    query(database.get(),
          "CREATE ROLE " + role + " LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES " +
              "IN SCHEMA public TO " + role +
              "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " + role,
          PGRES_COMMAND_OK);
    PostgresClassifierStore limited(_connection + " user=" + role);
    EXPECT_NE(commitNew(limited, "news", "snapshot"), 0u);
}

}  // namespace
}  // namespace norvale::quillmark
