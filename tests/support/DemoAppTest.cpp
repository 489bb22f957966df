// The demo app keeps its side of the app contract with what the stand-in serves: its catalogue
// entry's command line, its price list, its demo photos.
#include "LabSim.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// One app's entry in the getAppMenu reply: its command-line parameters, the folder name used under
// both data roots, and the file names of the order summary and order archive it writes.
struct CatalogueEntry {
    QString params, folder, infoFile, dataFile;
};

// Fetches package 1's app menu and returns the first applicazione element whose id equals appId.
// An absent id gives an all-empty entry, which the caller catches with its check on params.
CatalogueEntry catalogueEntry(const LabSim& lab, int appId) {
    const LabReply menu = lab.request("GET", "/Vantomir/ClientController?method=getAppMenu&idPacchetto=1");
    QXmlStreamReader xml(QString::fromLatin1(menu.body));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("applicazione") &&
            xml.attributes().value(QLatin1String("id")).toInt() == appId) {
            const QXmlStreamAttributes a = xml.attributes();
            return {a.value(QLatin1String("params")).toString(),
                    a.value(QLatin1String("commonAppData")).toString(),
                    a.value(QLatin1String("infoFileName")).toString(),
                    a.value(QLatin1String("dataFileName")).toString()};
        }
    }
    return {};
}

// Returns the app's exit code, or -1 when it runs past 60 seconds or does not exit normally.
int runDemoApp(const QStringList& arguments, const QString& commonRoot, const QString& userRoot) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTOMIR_COMMON_APPDATA"), commonRoot);
    env.insert(QStringLiteral("VANTOMIR_USER_APPDATA"), userRoot);
    // Removed so that a value in the test's own environment never reaches the app, leaving the
    // command line alone to steer it.
    env.remove(QStringLiteral("VANTOMIR_DEMOAPP_AUTO"));
    app.setProcessEnvironment(env);
    app.start(LabSim::demoAppPath(), arguments);
    if (!app.waitForFinished(60000))
        return -1;
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
}

// count and qta stay at -1 when the file is missing or unreadable, so the checks on them fail
// instead of passing by chance.
struct InfoDocument {
    QString descr;
    int count = -1, qta = -1;
    QStringList rows;
};

// Takes descr, count and qta from the item element, where a later item overwrites an earlier one,
// and appends each subitem's descr to rows in document order. Any XML error discards it all and
// returns the defaults.
InfoDocument readInfo(const QString& path) {
    QFile file(path);
    InfoDocument info;
    if (!file.open(QIODevice::ReadOnly))
        return info;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("item")) {
            info.descr = xml.attributes().value(QLatin1String("descr")).toString();
            info.count = xml.attributes().value(QLatin1String("count")).toInt();
            info.qta = xml.attributes().value(QLatin1String("qta")).toInt();
        } else if (xml.name() == QLatin1String("subitem")) {
            info.rows.append(xml.attributes().value(QLatin1String("descr")).toString());
        }
    }
    return xml.hasError() ? InfoDocument{} : info;
}

// Names and contents of the members of a ustar archive.
QList<QPair<QByteArray, QByteArray>> tarMembers(const QByteArray& tar) {
    // Walks 512-byte headers: the name is the first 100 bytes up to a zero byte, the size is octal
    // in the 11 bytes at 124, and contents follow the header. The walk stops at a header starting
    // with a zero byte or when under 512 bytes remain. Example: size 1300 rounds up to 1536, so
    // the next header is 2048 bytes on.
    QList<QPair<QByteArray, QByteArray>> members;
    qsizetype offset = 0;
    while (offset + 512 <= tar.size() && tar[offset] != '\0') {
        const QByteArray name = tar.mid(offset, 100).split('\0').first();
        const qsizetype size = tar.mid(offset + 124, 11).toLongLong(nullptr, 8);
        members.append({name, tar.mid(offset + 512, size)});
        offset += 512 + (size + 511) / 512 * 512;
    }
    return members;
}

} // namespace

// For each catalogue app, builds the folders it expects, runs it in automatic mode and checks both
// files of the order it writes.
TEST(DemoAppTest, AutoOrderOfEachApp) {
    struct Case {
        int appId;
        int photos;
        int count;
        QStringList firstRows;
    };
    // photos is the number given to --auto and expected back as qta, count the expected count, and
    // firstRows the expected start of the rows. App 2, for example, takes 8 photos, should report
    // 6 and must write an archive of 9 members.
    const Case cases[] = {
        {1, 4, 1, {QStringLiteral("10x15")}},
        {2, 8, 6, {QStringLiteral("Tazza in ceramica"), QStringLiteral("Maglietta bianca")}},
        {3,
         4,
         20,
         {QStringLiteral("Fotolibro quadrato"), QStringLiteral("210"), QStringLiteral("210"),
          QStringLiteral("true"), QStringLiteral("0.3")}},
    };
    LabSim lab;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appId);
        const CatalogueEntry entry = catalogueEntry(lab, c.appId);
        ASSERT_FALSE(entry.params.isEmpty());
        QTemporaryDir common, user;
        // The price list goes into <common>/<folder>/Catalog.xml, copied byte for byte from the
        // getListino reply for this app.
        const QString shared = common.path() + QLatin1Char('/') + entry.folder + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(shared));
        QFile catalog(shared + QStringLiteral("Catalog.xml"));
        ASSERT_TRUE(catalog.open(QIODevice::WriteOnly));
        catalog.write(
            lab.request("GET", "/Vantomir/ClientController?method=getListino&idPacchetto=1&idApplicazione=" +
                                   QByteArray::number(c.appId))
                .body);
        catalog.close();

        // The catalogue's params are split like a shell command line, then the photo folder and
        // photo count are appended.
        const QStringList arguments = QProcess::splitCommand(entry.params) +
                                      QStringList{QStringLiteral("--foto"), LabSim::demoPhotosDir(),
                                                  QStringLiteral("--auto"), QString::number(c.photos)};
        ASSERT_EQ(runDemoApp(arguments, common.path(), user.path()), 0);

        const QString output = user.path() + QLatin1Char('/') + entry.folder + QLatin1Char('/');
        const InfoDocument info = readInfo(output + entry.infoFile);
        EXPECT_EQ(info.count, c.count);
        EXPECT_EQ(info.qta, c.photos);
        EXPECT_EQ(info.rows.mid(0, c.firstRows.size()), c.firstRows);
        // Rows are required to number exactly count only for apps 1 and 2.
        if (c.appId != 3) {
            EXPECT_EQ(info.rows.size(), info.count);
        }

        QFile data(output + entry.dataFile);
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        const auto members = tarMembers(data.readAll());
        // One member per photo plus ordine.txt, which comes first. The first photo is stored as
        // foto/001_foto01.png with the exact bytes of the demo folder's foto01.png.
        ASSERT_EQ(members.size(), c.photos + 1);
        EXPECT_EQ(members[0].first, "ordine.txt");
        QFile firstPhoto(LabSim::demoPhotosDir() + QStringLiteral("/foto01.png"));
        ASSERT_TRUE(firstPhoto.open(QIODevice::ReadOnly));
        EXPECT_EQ(members[1].first, "foto/001_foto01.png");
        EXPECT_EQ(members[1].second, firstPhoto.readAll());
    }
}

// With no Catalog.xml in the common root, the app must exit with a nonzero code and leave the user
// root's VantomirStampe folder empty.
TEST(DemoAppTest, WithoutPriceListWritesNothing) {
    QTemporaryDir common, user;
    const QStringList arguments{QStringLiteral("--mode"), QStringLiteral("1"),      QStringLiteral("--foto"),
                                LabSim::demoPhotosDir(),  QStringLiteral("--auto"), QStringLiteral("2")};
    EXPECT_NE(runDemoApp(arguments, common.path(), user.path()), 0);
    EXPECT_TRUE(QDir(user.path() + QStringLiteral("/VantomirStampe")).isEmpty());
}
