// The journal of a send in the orders index: every phase is read back as it was written, an
// earlier version's record of a registration without an answer is still understood, and a damaged
// send line makes the whole index unreadable rather than half-read.

#include "orders/OrdersIndex.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// Builds an index with one order, one leftover archive name and a send in the given phase. The
// send revision equals the index revision, 7. RegisteringAt is set only from Registering onwards,
// which relies on TSendPhase comparing in phase order; earlier phases must round-trip an empty
// time.
TOrdersIndex IndexWithSend(TSendPhase phase, bool stored) {
    TOrdersIndex index;
    index.Revision = 7;
    index.Orders.append({1, QStringLiteral("ordine.xml"), QStringLiteral("ordine.dat")});
    TSendRecord send;
    send.Phase = phase;
    send.Stored = stored;
    send.Files.Archive = QStringLiteral("anna_20261212101500.ord");
    send.Files.Document = QStringLiteral("anna_20261212101500.xml");
    send.Files.ArchiveIdentity = {2049, 31337, 600123, 1765531500000000001, 1765531500000000002};
    send.Files.DocumentIdentity = {2049, 31338, 812, 1765531500000000003, 1765531500000000004};
    send.Files.NamedAt = QDateTime(QDate(2026, 12, 12), QTime(10, 15, 0));
    send.Username = QStringLiteral("anna");
    // The note holds an accented letter and an embedded CR LF, so the round trip checks that a
    // line-based record gives back a multi-line, non-ASCII note unchanged.
    send.Note = QString::fromUtf8("Ritiro in negozio, è gradito\r\nGrazie");
    if (phase >= TSendPhase::Registering)
        send.RegisteringAt = QDateTime(QDate(2026, 12, 12), QTime(10, 15, 42, 125));
    index.Send = send;
    index.SendRevision = 7;
    index.Leftovers = {QStringLiteral("anna_20261212101400.ord")};
    return index;
}

void ExpectSameSend(const TSendRecord& read, const TSendRecord& written) {
    EXPECT_EQ(read.Phase, written.Phase);
    EXPECT_EQ(read.Stored, written.Stored);
    EXPECT_EQ(read.Files.Archive, written.Files.Archive);
    EXPECT_EQ(read.Files.Document, written.Files.Document);
    EXPECT_EQ(read.Files.ArchiveIdentity, written.Files.ArchiveIdentity);
    EXPECT_EQ(read.Files.DocumentIdentity, written.Files.DocumentIdentity);
    EXPECT_EQ(read.Files.NamedAt, written.Files.NamedAt);
    EXPECT_EQ(read.Username, written.Username);
    EXPECT_EQ(read.Note, written.Note);
    EXPECT_EQ(read.RegisteringAt, written.RegisteringAt);
}

TEST(OrdersIndexJournal, EveryPhaseIsReadBackAsWritten) {
    // Five phases times both Stored values give ten round trips, each traced by phase name.
    for (const TSendPhase phase : {TSendPhase::Built, TSendPhase::Uploading, TSendPhase::Uploaded,
                                   TSendPhase::Registering, TSendPhase::Registered}) {
        for (const bool stored : {false, true}) {
            SCOPED_TRACE(SendPhaseName(phase).toStdString() + (stored ? ", stored" : ""));
            const TOrdersIndex written = IndexWithSend(phase, stored);
            // ToBytes then FromBytes must give an index back; an unreadable result fails here
            // before any field is compared.
            const std::optional<TOrdersIndex> read = TOrdersIndex::FromBytes(written.ToBytes());
            ASSERT_TRUE(read.has_value());
            ASSERT_TRUE(read->Send.has_value());
            ExpectSameSend(*read->Send, *written.Send);
            EXPECT_EQ(read->SendRevision, 7);
            EXPECT_EQ(read->Leftovers, written.Leftovers);
            EXPECT_EQ(read->Orders.size(), 1);
        }
    }
}

// An earlier version's send line is rebuilt by dropping the first three space-separated fields and
// putting the single word "uncertain" in front. The line then no longer starts with "send", yet it
// must read back as the written send, in phase Registering with Stored set.
TEST(OrdersIndexJournal, AnEarlierVersionsUnansweredRegistrationReadsAsRegistering) {
    const TOrdersIndex written = IndexWithSend(TSendPhase::Registering, true);
    // The send line of an earlier version: "uncertain", the revision, then the same fields.
    QList<QByteArray> lines = written.ToBytes().split('\n');
    // Each line is taken by reference, so the edit lands in the list that is joined again; only
    // the send line is touched.
    for (QByteArray& line : lines) {
        if (!line.startsWith("send "))
            continue;
        QList<QByteArray> fields = line.split(' ');
        fields = QList<QByteArray>{"uncertain"} + fields.mid(3);
        line = fields.join(' ');
    }
    // Rejoining with the same separator used to split keeps every other line byte for byte.
    const std::optional<TOrdersIndex> read = TOrdersIndex::FromBytes(lines.join('\n'));
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->Send.has_value());
    ExpectSameSend(*read->Send, *written.Send);
}

TEST(OrdersIndexJournal, ADamagedSendLineMakesTheIndexUnreadable) {
    const QByteArray whole = IndexWithSend(TSendPhase::Uploading, true).ToBytes();
    // One past the newline before "send ", so the slice starts at the send line itself and not at
    // the line ending before it.
    const qsizetype start = whole.indexOf("\nsend ") + 1;
    const QByteArray line = whole.mid(start, whole.indexOf('\n', start) - start);
    // Each case changes the send line in one way and leaves every other line of the index as
    // written.
    const struct {
        const char* name;
        QByteArray replacement;
    } cases[] = {
        {"unknown phase", QByteArray(line).replace("send uploading", "send travelling")},
        {"unknown storage", QByteArray(line).replace(" stored ", " maybe ")},
        {"field missing", line.left(line.lastIndexOf(' '))},
        {"archive in a folder",
         QByteArray(line).replace(QByteArray("anna_20261212101500.ord").toBase64(),
                                  QByteArray("../anna_20261212101500.ord").toBase64())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If a search text no longer matches the line as written, this fails with a clear cause
        // instead of as an index that reads.
        ASSERT_NE(c.replacement, line);
        // The damaged line replaces the original inside the whole index, and the whole read must
        // fail rather than give an index without its send.
        EXPECT_FALSE(TOrdersIndex::FromBytes(QByteArray(whole).replace(line, c.replacement)).has_value());
    }
}

} // namespace
