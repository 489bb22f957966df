// tools/publish-update, run as outside checks run it: its output is what the client reads.
#include "UpdateTestKeys.h"
#include "update/UpdateQuery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary work folder with an input folder From and an output folder To.
// Only From is created in SetUp; To is not made here.
class PublishUpdateTest : public testing::Test {
protected:
    QTemporaryDir Work;
    QString From = Work.path() + "/from/";
    QString To = Work.path() + "/to/";

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(From)); }

    // Fails the test if the file cannot be opened. QFile flushes and closes the file when it
    // leaves scope.
    void Put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file reads as an empty array, so absent output shows up as a failed comparison.
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the tool; gives its exit code (-1 when it did not run to its end).
    int Publish(const QStringList& arguments) {
        QProcess tool;
        // The tool's error output goes straight to the test's stderr, so a refusal shows its
        // reason.
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(SourcePath("tools/publish-update/publish-update"), arguments);
        // Waits 60 seconds at most. A timeout or a crash gives -1, which can never be mistaken for
        // exit code 0 or 1.
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
            return -1;
        return tool.exitCode();
    }

    QStringList Arguments(const QString& version, const QString& serial, const QString& expires) const {
        return {"--key",     TestPrivateKeyPath(),
                "--version", version,
                "--serial",  serial,
                "--expires", expires,
                "--from",    From,
                "--to",      To};
    }
};

TEST_F(PublishUpdateTest, WritesWhatTheClientVerifiesAndParses) {
    QByteArray binary;
    // 10,240 bytes that run through every byte value from 0 to 255, forty times over.
    for (int i = 0; i < 256 * 40; ++i)
        binary += char(i % 256);
    Put(From + "vantomir", binary);
    // An accented name and zero length check name encoding and the empty file.
    Put(From + "Note è.txt", "");
    // The news has a CRLF, a blank line, a tab and non-ASCII quotes; the parsed value below has
    // the CR and the final line feed gone.
    Put(Work.path() + "/news.txt", "Prima riga\r\n\n\tterza, con «virgolette»\n");
    Put(Work.path() + "/licence.txt", "Licenza d'uso");

    ASSERT_EQ(Publish(Arguments("3.2.1", "42", "2035-12-31T23:59:59Z")
                      << "--news" << Work.path() + "/news.txt"
                      << "--licence" << Work.path() + "/licence.txt"),
              0);

    const QByteArray control = Read(To + "Vantomir.inf");
    const QByteArray signature = Read(To + "Vantomir.inf.sig");
    const TUpdatePublicKey keys[] = {PublicKeyOf(LoadTestPrivateKey())};
    // The signature must verify under the public key derived from the test private key the tool
    // signed with.
    ASSERT_TRUE(VerifyUpdateSignature(control, signature, keys));

    const TUpdateControl parsed = TUpdateControl::Parse(control);
    EXPECT_EQ(parsed.Version, (TUpdateVersion{3, 2, 1}));
    EXPECT_EQ(parsed.Serial, 42u);
    EXPECT_EQ(parsed.Expires, QDateTime(QDate(2035, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(parsed.News, QStringLiteral("Prima riga\n\n\tterza, con «virgolette»"));
    EXPECT_EQ(parsed.Licence, QStringLiteral("Licenza d'uso"));
    ASSERT_EQ(parsed.Files.size(), 2);
    QStringList names;
    for (const TUpdateFile& file : parsed.Files) {
        names << file.Name;
        const QByteArray published = Read(To + file.Name);
        EXPECT_EQ(published, Read(From + file.Name)) << file.Name.toStdString();
        EXPECT_EQ(file.Size, published.size());
        EXPECT_EQ(file.Sha256, QCryptographicHash::hash(published, QCryptographicHash::Sha256));
    }
    // The two files appear exactly with these names, in this order.
    EXPECT_EQ(names, (QStringList{"Note è.txt", "vantomir"}));
}

TEST_F(PublishUpdateTest, PublishesAPastExpiryThatTheClientRefuses) {
    Put(From + "vantomir", "x");
    ASSERT_EQ(Publish(Arguments("2.0.0", "3", "2001-01-01T00:00:00Z")), 0);
    const TUpdateControl parsed = TUpdateControl::Parse(Read(To + "Vantomir.inf"));
    EXPECT_FALSE(parsed.News.isEmpty()); // default texts
    EXPECT_FALSE(parsed.Licence.isEmpty());
    const TUpdatePublicKey keys[] = {PublicKeyOf(LoadTestPrivateKey())};
    // The inputs are the published control file, its signature, the current time, an installed
    // version of 1.0.0, and 0.
    const TUpdateDecision decision =
        DecideUpdate({Read(To + "Vantomir.inf"), Read(To + "Vantomir.inf.sig"),
                      QDateTime::currentDateTimeUtc(), TUpdateVersion{1, 0, 0}, 0},
                     keys);
    // The reason is Expired even though the published 2.0.0 is above the installed 1.0.0.
    EXPECT_EQ(decision.Reason, TUpdateReason::Expired);
}

TEST_F(PublishUpdateTest, RefusesWhatTheClientWouldRefuse) {
    struct TRefused {
        const char* Case;
        QStringList Arguments;
        const char* ExtraFile;
    };
    // Each case is something the client parser refuses. The last one passes the program file in
    // place of the key.
    const TRefused cases[] = {
        {"version of two parts", Arguments("2.0", "1", "2035-01-01T00:00:00Z"), nullptr},
        {"negative serial", Arguments("2.0.0", "-1", "2035-01-01T00:00:00Z"), nullptr},
        {"no such day", Arguments("2.0.0", "1", "2035-02-30T00:00:00Z"), nullptr},
        {"expiry without Z", Arguments("2.0.0", "1", "2035-01-01T00:00:00"), nullptr},
        {"hidden file", Arguments("2.0.0", "1", "2035-01-01T00:00:00Z"), ".hidden"},
        {"control file among the files", Arguments("2.0.0", "1", "2035-01-01T00:00:00Z"), "Vantomir.inf"},
        {"not an Ed25519 key",
         Arguments("2.0.0", "1", "2035-01-01T00:00:00Z")
             .replaceInStrings(TestPrivateKeyPath(), From + "vantomir"),
         nullptr},
    };
    // The published file is shared by every case; an extra file is removed after its case so it
    // cannot affect the next.
    Put(From + "vantomir", "x");
    for (const TRefused& c : cases) {
        if (c.ExtraFile)
            Put(From + c.ExtraFile, "y");
        // A refusal must exit with 1 and leave no control file in To.
        EXPECT_EQ(Publish(c.Arguments), 1) << c.Case;
        EXPECT_FALSE(QFile::exists(To + "Vantomir.inf")) << c.Case;
        if (c.ExtraFile)
            QFile::remove(From + c.ExtraFile);
    }
}

} // namespace
