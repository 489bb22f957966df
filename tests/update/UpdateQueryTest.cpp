// The decision whether a new version is available, and the record of the highest serial.
#include "update/UpdateQuery.h"
#include "UpdateTestKeys.h"
#include "core/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The single moment every decision is judged at, in UTC, so that the expiry cases compare against
// the same instant whatever the clock reads.
const QDateTime Now(QDate(2027, 6, 1), QTime(12, 0, 0), Qt::UTC);
const TUpdateVersion Running{1, 5, 0};
// The serial already recorded. In the table, serial 9 is replayed, serial 10 may be available but
// asks nothing to be recorded, and 11 or 12 is asked to be recorded.
constexpr std::uint64_t Highest = 10;

// The text always ends in "end\n". The malformed case strips that line, the too-large case appends
// newlines after it, and the tampered case rewrites its version line after signing.
QByteArray ControlText(const char* version, std::uint64_t serial, const QDateTime& expires) {
    return "VANTOMIR-UPDATE 1\nversion " + QByteArray(version) + "\nserial " + QByteArray::number(serial) +
           "\nexpires " + expires.toString(Qt::ISODate).toLatin1() +
           "\nnews Novit\xc3\xa0\nfile 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad "
           "vantomir\nend\n";
}

// Thirty days past Now, so that rows which are not about expiry never fail for being out of date.
const QDateTime Later = Now.addDays(30);

// One row of the decision table: the control text, how its signature is made, and the reason and
// serial to record that the decision must give.
struct TQueryCase {
    const char* Case;
    QByteArray Control;
    // Trusted signs with the test key and Other with a fresh key that is not in the list. Tampered
    // signs and then changes the text, and None leaves the signature empty.
    enum { Trusted, Other, Tampered, None } Signer = Trusted;
    TUpdateReason Reason;
    std::optional<std::uint64_t> Recorded; // the serial the decision asks to record
    // gtest prints only the row's label when it reports a failing parameter.
    friend void PrintTo(const TQueryCase& c, std::ostream* out) { *out << c.Case; }
};

class UpdateQueryDecisions : public testing::TestWithParam<TQueryCase> {};

TEST_P(UpdateQueryDecisions, AnswerYesOnlyForASignedNewerCurrentUpdate) {
    const TQueryCase& c = GetParam();
    const TPkey trusted = LoadTestPrivateKey();
    // Only the test key's public half is offered, so a signature by any other key matches nothing.
    const TUpdatePublicKey keys[] = {PublicKeyOf(trusted)};
    // The signature starts empty and stays so for None.
    TUpdateQueryInput input{c.Control, {}, Now, Running, Highest};
    switch (c.Signer) {
    case TQueryCase::Trusted:
        input.Signature = Sign(trusted, c.Control);
        break;
    case TQueryCase::Other:
        input.Signature = Sign(NewUntrustedKey(), c.Control);
        break;
    case TQueryCase::Tampered:
        input.Signature = Sign(trusted, c.Control);
        // The replace only has an effect where the text holds "version 2.0.0", so the Tampered row
        // must offer 2.0.0 for the checked bytes to differ from the signed ones.
        input.Control.replace("version 2.0.0", "version 2.0.1");
        break;
    case TQueryCase::None:
        break;
    }
    const TUpdateDecision decision = DecideUpdate(input, keys);
    EXPECT_EQ(decision.Reason, c.Reason) << decision.Text.toStdString();
    EXPECT_EQ(decision.Available(), c.Reason == TUpdateReason::Available);
    EXPECT_EQ(decision.SerialToRecord, c.Recorded);
    EXPECT_FALSE(decision.Text.isEmpty());
    // Nothing of a file is handed on unless its signature holds and it parses.
    const bool trustedContent = c.Reason != TUpdateReason::BadSignature &&
                                c.Reason != TUpdateReason::Malformed && c.Reason != TUpdateReason::TooLarge;
    // The parsed file is handed on for every other reason too: expired, replayed and not-newer
    // decisions still carry it.
    EXPECT_EQ(decision.Control.has_value(), trustedContent);
}

// The rows show that a verified serial above 10 is asked to be recorded even when the update is
// expired or not newer. Serials at or below 10, and files that fail verification or parsing, ask
// for nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateQueryDecisions,
    testing::Values(TQueryCase{"newer version, higher serial", ControlText("2.0.0", 11, Later),
                               TQueryCase::Trusted, TUpdateReason::Available, 11},
                    TQueryCase{"newer patch, equal serial", ControlText("1.5.1", 10, Later),
                               TQueryCase::Trusted, TUpdateReason::Available, std::nullopt},
                    TQueryCase{"lower serial", ControlText("2.0.0", 9, Later), TQueryCase::Trusted,
                               TUpdateReason::Replayed, std::nullopt},
                    TQueryCase{"expired", ControlText("2.0.0", 11, Now.addSecs(-1)), TQueryCase::Trusted,
                               TUpdateReason::Expired, 11},
                    TQueryCase{"expiring this second", ControlText("2.0.0", 10, Now), TQueryCase::Trusted,
                               TUpdateReason::Expired, std::nullopt},
                    TQueryCase{"same version", ControlText("1.5.0", 12, Later), TQueryCase::Trusted,
                               TUpdateReason::NotNewer, 12},
                    TQueryCase{"older version", ControlText("1.4.99", 12, Later), TQueryCase::Trusted,
                               TUpdateReason::NotNewer, 12},
                    TQueryCase{"signed by another key", ControlText("2.0.0", 11, Later), TQueryCase::Other,
                               TUpdateReason::BadSignature, std::nullopt},
                    TQueryCase{"control file changed after signing", ControlText("2.0.0", 11, Later),
                               TQueryCase::Tampered, TUpdateReason::BadSignature, std::nullopt},
                    TQueryCase{"no signature", ControlText("2.0.0", 11, Later), TQueryCase::None,
                               TUpdateReason::BadSignature, std::nullopt},
                    TQueryCase{"signed but malformed", ControlText("2.0.0", 11, Later).replace("end\n", ""),
                               TQueryCase::Trusted, TUpdateReason::Malformed, std::nullopt},
                    TQueryCase{"signed but too large",
                               ControlText("2.0.0", 11, Later) +
                                   QByteArray(TUpdateControl::MaxControlFileSize, '\n'),
                               TQueryCase::Trusted, TUpdateReason::TooLarge, std::nullopt}),
    [](const testing::TestParamInfo<TQueryCase>& info) {
        // Each character that is not a letter or digit becomes an underscore: "lower serial"
        // becomes "lower_serial".
        std::string name = info.param.Case;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

class UpdateRecordTest : public testing::Test {
protected:
    QTemporaryDir Folder;
    QString Root() const { return Folder.path() + QLatin1Char('/'); }
    // Record is declared after Folder, so Root() already has a path when Record is built.
    TUpdateRecord Record{Root()};
    // A missing key reads as "-", which keeps it apart from a stored empty value.
    QString Stored(const QString& key) const {
        return TSettingsFile(Record.Path()).ReadString("Update", key, "-");
    }
};

TEST_F(UpdateRecordTest, TheHighestSerialOnlyGrows) {
    EXPECT_EQ(Record.Path(), Root() + "VantomirApp.ini");
    EXPECT_EQ(Record.HighestSerial(), 0u);
    // This value is just under 1e19 and still fits in 64 bits. Raising to 7 afterwards must leave
    // it unchanged.
    Record.RaiseHighestSerial(9999999999999999999ULL - 1);
    Record.RaiseHighestSerial(7);
    EXPECT_EQ(Record.HighestSerial(), 9999999999999999999ULL - 1);
    EXPECT_EQ(Stored("HighestSerial"), "9999999999999999998");
}

TEST_F(UpdateRecordTest, AnUnreadableSerialCountsAsNone) {
    // Letters, a sign, trailing junk and a number beyond 64 bits each read back as no serial.
    for (const char* stored : {"abc", "-3", "12x", "99999999999999999999999"}) {
        TSettingsFile(Record.Path()).WriteString("Update", "HighestSerial", stored);
        EXPECT_EQ(Record.HighestSerial(), 0u) << stored;
    }
}

TEST_F(UpdateRecordTest, LastUpdateUsesTheRecordsFormats) {
    // Written as zero-padded day/month/year and hour.minute: 9:05 on 4 March gives "04/03/2027"
    // and "09.05".
    Record.WriteLastUpdate(QDateTime(QDate(2027, 3, 4), QTime(9, 5, 0), Qt::LocalTime));
    EXPECT_EQ(Stored("LastDate"), "04/03/2027");
    EXPECT_EQ(Stored("LastTime"), "09.05");
}

#ifdef VANTOMIR_UPDATE_TEST_KEY
// The query as the program runs it, against the keys compiled in.
TEST_F(UpdateRecordTest, QueryRecordsAVerifiedHigherSerialOnly) {
    const TPkey trusted = LoadTestPrivateKey();
    Record.RaiseHighestSerial(Highest);

    const QByteArray forged = ControlText("9.0.0", 50, Later);
    // The forged file offers serial 50, but its signature fails, so the recorded 10 stays.
    EXPECT_EQ(QueryUpdate(Record, forged, Sign(NewUntrustedKey(), forged), Now, Running).Reason,
              TUpdateReason::BadSignature);
    EXPECT_EQ(Record.HighestSerial(), Highest);

    const QByteArray current = ControlText("1.5.0", 20, Later);
    // Same version as the running one, yet the verified serial 20 is recorded.
    EXPECT_EQ(QueryUpdate(Record, current, Sign(trusted, current), Now, Running).Reason,
              TUpdateReason::NotNewer);
    EXPECT_EQ(Record.HighestSerial(), 20u);

    // An older publication, signed and offering a newer version than the running one, is a replay now.
    const QByteArray old = ControlText("1.6.0", 15, Later);
    // Serial 15 is below the recorded 20, so it is Replayed although 1.6.0 is newer than 1.5.0.
    EXPECT_EQ(QueryUpdate(Record, old, Sign(trusted, old), Now, Running).Reason, TUpdateReason::Replayed);
    EXPECT_EQ(Record.HighestSerial(), 20u);

    const QByteArray newer = ControlText("1.6.0", 20, Later);
    // Serial 20 equals the record and the version is newer, so the update is available.
    EXPECT_TRUE(QueryUpdate(Record, newer, Sign(trusted, newer), Now, Running).Available());
    // The record lives in VantomirApp.ini; the query must create no file under the other name.
    EXPECT_FALSE(QFile::exists(Root() + "Vantomir.ini"));
}
#endif

} // namespace
