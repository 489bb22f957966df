// The order request: the escaping of the note, the request document byte for byte, the order
// archive read back with libmspack, and the failures that must leave neither file behind.

#include "CatalogueTestSupport.h"
#include "FileTraps.h"
#include "TestFolders.h"
#include "core/Errors.h"
#include "core/WindowThread.h"
#include "orders/CabWriter.h"
#include "orders/OrdersModuleUnit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mspack.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace catalogue_test;

namespace {

// --- reading an archive back with libmspack

struct TMember {
    QString Name;
    QByteArray Data;
    bool operator==(const TMember&) const = default;
};
void PrintTo(const TMember& member, std::ostream* out) {
    *out << member.Name.toStdString() << " (" << member.Data.size() << " bytes)";
}

struct TReadCabinet {
    bool Readable = false;
    bool Single = false;          // one cabinet, not part of a set
    bool Stored = false;          // every folder without compression
    std::vector<TMember> Members; // in the order the archive lists them
    std::vector<QString> Dates;   // of each member, as stored: "yyyy-MM-dd HH:mm:ss"
};

TReadCabinet ReadCabinet(const QString& path) {
    TReadCabinet result;
    mscab_decompressor* reader = mspack_create_cab_decompressor(nullptr);
    const QByteArray native = QFile::encodeName(path); // libmspack reads through this name later
    mscabd_cabinet* cabinet = reader->open(reader, native.constData());
    if (!cabinet) {
        mspack_destroy_cab_decompressor(reader);
        return result;
    }
    result.Readable = true;
    result.Single = !cabinet->next && !cabinet->prevcab && !cabinet->nextcab;
    result.Stored = cabinet->folders != nullptr;
    for (const mscabd_folder* folder = cabinet->folders; folder; folder = folder->next)
        result.Stored = result.Stored && MSCABD_COMP_METHOD(folder->comp_type) == MSCAB_COMP_NONE;
    QTemporaryDir scratch;
    const QByteArray out = QFile::encodeName(scratch.filePath("member"));
    for (mscabd_file* file = cabinet->files; file; file = file->next) {
        const bool extracted = reader->extract(reader, file, out.constData()) == MSPACK_ERR_OK;
        result.Members.push_back({QString::fromUtf8(file->filename), extracted
                                                                         ? ReadAll(scratch.filePath("member"))
                                                                         : QByteArray("(unreadable)")});
        result.Dates.push_back(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", file->date_y, file->date_m,
                                                 file->date_d, file->time_h, file->time_m, file->time_s));
    }
    reader->close(reader, cabinet);
    mspack_destroy_cab_decompressor(reader);
    return result;
}

// --- test data

QByteArray Info(const QByteArray& descr) {
    return "<content><item descr=\"" + descr + "\" count=\"1\" qta=\"1\"/></content>\r\n";
}

// Bytes that do not repeat, so a member shifted or cut short never compares equal.
QByteArray Pattern(qsizetype size, unsigned seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Sparse files: the size is checked before a byte is read or written.
bool WriteSparse(const QString& path, std::int64_t size) {
    const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
    return fd >= 0 && ::close(fd) == 0 && sized;
}

const QDateTime RequestTime(QDate(2011, 10, 31), QTime(14, 5, 9));

class OrderRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        Module = std::make_unique<TOrdersModule>(Apps);
        Module->Now = [] { return RequestTime; };
    }

    QString Folder(int n) const {
        return Module->OrdersFolder + QStringLiteral("%1/").arg(n, 3, 10, QLatin1Char('0'));
    }
    QString Archive(const QString& user = "mario") const {
        return Module->OrdersFolder + user + "_20111031140509.ord";
    }
    QString Document(const QString& user = "mario") const {
        return Module->OrdersFolder + user + "_20111031140509.xml";
    }

    // Puts an order into the next folder: its order-info document "info.xml" and the files given.
    void AddOrder(std::int32_t appId, const QByteArray& info, const std::vector<TMember>& files = {}) {
        const QString folder = Folder(Module->OrderCount() + 1);
        ASSERT_TRUE(WriteFile(folder + "info.xml", info));
        for (const TMember& file : files)
            ASSERT_TRUE(WriteFile(folder + file.Name, file.Data));
        Module->Orders.Add(std::make_unique<TOrderItem>(appId, folder + "info.xml", folder + "dati.bin"));
    }

    // Runs a request that must fail: gives its message, and checks that it left no file beside
    // the order folders (no archive, no document, no temporary).
    QString FailedRequest(const QString& fifo = QString(), const QString& note = QStringLiteral("nota")) {
        const QStringList before = Tree(Module->OrdersFolder);
        const QString message = ErrorOf([this, note] { Module->BuildOrderRequest("mario", note); }, fifo);
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(Tree(Module->OrdersFolder), before);
        EXPECT_FALSE(QFileInfo::exists(Archive()));
        EXPECT_FALSE(QFileInfo::exists(Document()));
        return message;
    }

    TTestDataRoots Roots;
    TAppList Apps; // the request names orders by their app's number only
    std::unique_ptr<TOrdersModule> Module;
};

// --- EscapeXmlText

TEST(EscapeXmlText, FollowsTheTableByteForByte) {
    struct Case {
        QByteArray Text;
        QByteArray Escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"l'ordine di Mario", "l'ordine di Mario"},
        {"\"&<>", "&quot;&amp;&lt;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"C:\\foto", "C:&#92;foto"},
        {"caff\xe8", "caff&#232;"},
        {"\xa0\xff", "&#160;&#255;"},
        {"\x80\x9f\x9c", "\x80\x9f\x9c"}, // 128 to 159 stay as they are
        {"uno\r\ndue\nfine\r", "uno\r\ndue\nfine\r"},
        {QByteArray("a\0b", 3), QByteArray("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeXmlText(c.Text), c.Escaped) << c.Text.toHex().constData();
}

// --- the request document

struct TDocumentCase {
    const char* Name;
    QString User;
    QString Note;
    std::vector<std::pair<std::int32_t, QByteArray>> Orders; // app and order-info document
    QByteArray Expected;
};
void PrintTo(const TDocumentCase& c, std::ostream* out) {
    *out << c.Name;
}

class RequestDocumentTest : public OrderRequestTest, public ::testing::WithParamInterface<TDocumentCase> {};

TEST_P(RequestDocumentTest, IsWrittenByteForByteAndReadsBack) {
    const TDocumentCase& c = GetParam();
    for (const auto& [appId, info] : c.Orders)
        AddOrder(appId, info);

    EXPECT_EQ(Module->BuildOrderRequest(c.User, c.Note).Archive, Archive(c.User));
    const QByteArray document = ReadAll(Document(c.User));
    EXPECT_EQ(document, c.Expected);

    // Well-formed, with each order-info document whole in its scheda.
    QXmlStreamReader reader(document);
    int scheda = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("scheda")) {
            ASSERT_LT(scheda, int(c.Orders.size()));
            // A parser reads every CR LF as LF.
            const QString info = QString::fromLatin1(c.Orders[scheda++].second).replace("\r\n", "\n");
            EXPECT_EQ(reader.readElementText(), info + " ");
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(scheda, int(c.Orders.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDocumentTest,
    ::testing::Values(
        TDocumentCase{"TwoOrdersAndANoteOfTwoLines",
                      "mario",
                      QString::fromUtf8("Caffè \\ subito\r\nseconda riga"),
                      {{1, Info("Stampe")}, {3, Info("Libro")}},
                      "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                      "<content>\r\n"
                      "<testataOrdine nomeFile=\"mario_20111031140509.ord\" "
                      "note=\"Caff&#232; &#92; subito\r\nseconda riga\">\r\n"
                      "<dettaglioOrdine id='1' idApplicazione='1'>\r\n"
                      "<scheda><![CDATA[<content><item descr=\"Stampe\" count=\"1\" qta=\"1\"/></content>\r\n"
                      "]]> </scheda>\r\n"
                      "</dettaglioOrdine>\r\n"
                      "<dettaglioOrdine id='2' idApplicazione='3'>\r\n"
                      "<scheda><![CDATA[<content><item descr=\"Libro\" count=\"1\" qta=\"1\"/></content>\r\n"
                      "]]> </scheda>\r\n"
                      "</dettaglioOrdine>\r\n"
                      "</testataOrdine>\r\n"
                      "</content>\r\n"},
        TDocumentCase{"NoOrdersAndAnEmptyNote",
                      "mario",
                      "",
                      {},
                      "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                      "<content>\r\n"
                      "<testataOrdine nomeFile=\"mario_20111031140509.ord\" note=\"\">\r\n"
                      "</testataOrdine>\r\n"
                      "</content>\r\n"},
        // An order-info document with its own declaration, a byte of 128-159 and "]]>" in it:
        // the section is split around the "]]>" so the text survives.
        TDocumentCase{"AnInfoTextHoldingADeclarationAndTheEndOfASection",
                      "mario",
                      "'",
                      {{2, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                           "<content><item descr=\"a]]>b \x80\" count=\"1\" qta=\"1\"/></content>\r\n"}},
                      "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                      "<content>\r\n"
                      "<testataOrdine nomeFile=\"mario_20111031140509.ord\" note=\"'\">\r\n"
                      "<dettaglioOrdine id='1' idApplicazione='2'>\r\n"
                      "<scheda><![CDATA[<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                      "<content><item descr=\"a]]]]><![CDATA[>b \x80\" count=\"1\" qta=\"1\"/></content>\r\n"
                      "]]> </scheda>\r\n"
                      "</dettaglioOrdine>\r\n"
                      "</testataOrdine>\r\n"
                      "</content>\r\n"},
        // Markup in the user name is escaped in nomeFile; the file on disk keeps the name.
        TDocumentCase{"AUserNameWithMarkup",
                      QString::fromUtf8("R&D <è>"),
                      "x",
                      {},
                      "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                      "<content>\r\n"
                      "<testataOrdine nomeFile=\"R&amp;D &lt;&#232;&gt;_20111031140509.ord\" note=\"x\">\r\n"
                      "</testataOrdine>\r\n"
                      "</content>\r\n"}),
    [](const ::testing::TestParamInfo<TDocumentCase>& info) { return std::string(info.param.Name); });

// The order-info document as it is when the request is built, not as it was imported: the
// archive packs those bytes and the document's scheda holds the same text, its line ends made
// CR LF as in every scheda.
TEST_F(OrderRequestTest, AnInfoFileChangedAfterItsImportIsPackedAndWrittenAsItIsNow) {
    AddOrder(1, Info("Stampe"), {{"dati.bin", "uno"}});
    AddOrder(2, Info("Tazza"));
    const QByteArray changed = "<content>\n<item descr=\"Caff\xe8\" count=\"2\" qta=\"1\"/>\r</content>";
    ASSERT_TRUE(WriteFile(Folder(1) + "info.xml", changed));

    Module->BuildOrderRequest("mario", "nota");
    const QByteArray document = ReadAll(Document());
    EXPECT_EQ(document, "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\r\n"
                        "<content>\r\n"
                        "<testataOrdine nomeFile=\"mario_20111031140509.ord\" note=\"nota\">\r\n"
                        "<dettaglioOrdine id='1' idApplicazione='1'>\r\n"
                        "<scheda><![CDATA[<content>\r\n"
                        "<item descr=\"Caff\xe8\" count=\"2\" qta=\"1\"/>\r\n"
                        "</content>\r\n"
                        "]]> </scheda>\r\n"
                        "</dettaglioOrdine>\r\n"
                        "<dettaglioOrdine id='2' idApplicazione='2'>\r\n"
                        "<scheda><![CDATA[" +
                            Info("Tazza") +
                            "]]> </scheda>\r\n"
                            "</dettaglioOrdine>\r\n"
                            "</testataOrdine>\r\n"
                            "</content>\r\n");
    const TReadCabinet read = ReadCabinet(Archive());
    const std::vector<TMember> expected = {{"001\\dati.bin", "uno"},
                                           {"001\\info.xml", changed},
                                           {"002\\info.xml", Info("Tazza")},
                                           {"mario_20111031140509.xml", document}};
    EXPECT_EQ(read.Members, expected);
}

// An order-info document far larger than what the orders page shows of it (a title and a row
// of 1 MiB, thousands of rows) travels whole: the order's summary is cut, the archive packs the
// file's bytes and the scheda holds its whole text.
TEST_F(OrderRequestTest, AHugeInfoDocumentTravelsWhole) {
    const QByteArray title(1 << 20, 'T');
    QByteArray info = "<content><item descr=\"" + title +
                      "\" count=\"20000\" qta=\"1\">\r\n<subitem descr=\"" + title + "\" qta=\"1\"/>\r\n";
    for (int j = 0; j < 20000; ++j)
        info += "<subitem descr=\"F" + QByteArray::number(j) + "\" qta=\"2\"/>\r\n";
    info += "</item></content>\r\n";
    AddOrder(1, info, {{"dati.bin", "uno"}});
    const TXMLOrderInfo& summary = Module->Orders.Items(0).OrderInfo;
    EXPECT_LE(summary.Descr.size(), TXMLOrderInfo::MaxTextLength);
    EXPECT_EQ(summary.Subitems.size(), TXMLOrderInfo::MaxSubitems);

    Module->BuildOrderRequest("mario", "nota");
    const QByteArray document = ReadAll(Document());
    QXmlStreamReader reader(document);
    QStringList schede;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("scheda"))
            schede << reader.readElementText();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // A parser reads every CR LF as LF.
    EXPECT_EQ(schede, QStringList{QString::fromLatin1(info).replace("\r\n", "\n") + " "});
    const TReadCabinet read = ReadCabinet(Archive());
    const std::vector<TMember> expected = {
        {"001\\dati.bin", "uno"}, {"001\\info.xml", info}, {"mario_20111031140509.xml", document}};
    EXPECT_EQ(read.Members, expected);
}

// --- the archive

TEST_F(OrderRequestTest, ArchiveHoldsEachOrderFolderInTurnThenTheDocumentStoredUncompressed) {
    // Order 1 has more files than the app leaves, in no order, and a sub-folder that stays out;
    // order 2's data runs over several data blocks.
    const QByteArray photo = Pattern(70000, 1);
    const QByteArray data = Pattern(200001, 2);
    AddOrder(1, Info("Stampe"), {{"b.dat", "bee"}, {"a.jpg", photo}, {"vuoto", ""}});
    ASSERT_TRUE(WriteFile(Folder(1) + "sub/escluso.txt", "no"));
    AddOrder(2, Info("Tazza"), {{"dati.bin", data}});

    const QString archive = Module->BuildOrderRequest("mario", "nota").Archive;
    const TReadCabinet read = ReadCabinet(archive);
    ASSERT_TRUE(read.Readable);
    EXPECT_TRUE(read.Single);
    EXPECT_TRUE(read.Stored);
    const std::vector<TMember> expected = {{"001\\a.jpg", photo},
                                           {"001\\b.dat", "bee"},
                                           {"001\\info.xml", Info("Stampe")},
                                           {"001\\vuoto", ""},
                                           {"002\\dati.bin", data},
                                           {"002\\info.xml", Info("Tazza")},
                                           {"mario_20111031140509.xml", ReadAll(Document())}};
    EXPECT_EQ(read.Members, expected);
    // Nothing else is left beside the two files.
    EXPECT_EQ(QDir(Module->OrdersFolder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"mario_20111031140509.ord", "mario_20111031140509.xml"}));
}

// The marker an imported order's folder holds is the order store's own: the laboratory gets
// the order's files and the document, nothing else.
TEST_F(OrderRequestTest, TheMarkerOfAnImportedOrderStaysOutOfTheArchive) {
    Apps.Add(std::make_unique<TApp>(1, "Stampe", "app", "", "VStampe", "ordine.dat", "ordine.xml"));
    ASSERT_TRUE(WriteFile(Roots.UserRoot() + "VStampe/ordine.xml", Info("Stampe")));
    ASSERT_TRUE(WriteFile(Roots.UserRoot() + "VStampe/ordine.dat", "dati"));
    Module->ImportOrder(1);
    ASSERT_EQ(Tree(Folder(1)), QStringList({".vantomir-ordine", "ordine.dat", "ordine.xml"}));
    ASSERT_TRUE(WriteFile(Folder(1) + ".altro", "nascosto")); // a hidden file of the app travels

    Module->BuildOrderRequest("mario", "nota");
    const std::vector<TMember> expected = {{"001\\.altro", "nascosto"},
                                           {"001\\ordine.dat", "dati"},
                                           {"001\\ordine.xml", Info("Stampe")},
                                           {"mario_20111031140509.xml", ReadAll(Document())}};
    EXPECT_EQ(ReadCabinet(Archive()).Members, expected);
    EXPECT_FALSE(ReadAll(Document()).contains("vantomir-ordine"));
}

TEST_F(OrderRequestTest, ARequestBySameUserInTheSameSecondReplacesTheEarlierPair) {
    AddOrder(1, Info("Stampe"), {{"dati.bin", "prima"}});
    Module->BuildOrderRequest("mario", "prima");
    ASSERT_TRUE(WriteFile(Folder(1) + "dati.bin", "seconda"));
    Module->BuildOrderRequest("mario", "seconda");

    EXPECT_TRUE(ReadAll(Document()).contains("note=\"seconda\""));
    const TReadCabinet read = ReadCabinet(Archive());
    ASSERT_EQ(read.Members.size(), 3u);
    EXPECT_EQ(read.Members[0].Data, "seconda");
    EXPECT_EQ(read.Members[2].Data, ReadAll(Document()));
    EXPECT_EQ(QDir(Module->OrdersFolder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(OrderRequestTest, TheOrdersFolderIsCreatedWhenThereIsNoOrder) {
    ASSERT_FALSE(QFileInfo::exists(Module->OrdersFolder));
    const TReadCabinet read = ReadCabinet(Module->BuildOrderRequest("mario", "").Archive);
    ASSERT_EQ(read.Members.size(), 1u);
    EXPECT_EQ(read.Members[0], (TMember{"mario_20111031140509.xml", ReadAll(Document())}));
}

// --- user names that cannot be file names: refused before anything is written

TEST_F(OrderRequestTest, AUserNameThatIsNoPlainFileNameIsRefused) {
    AddOrder(1, Info("Stampe"));
    const QString names[] = {"",
                             ".",
                             "..",
                             "../mario",
                             "a/b",
                             "a\\b",
                             QStringLiteral("a\x01"
                                            "b"),
                             QStringLiteral("a\x7f"),
                             "c:mario",
                             QString::fromUtf8("\xe5\x90\x8d"), // not in Windows-1252
                             QString(237, QLatin1Char('m'))};
    for (const QString& name : names) {
        const QStringList before = Tree(Roots.UserRoot());
        try {
            Module->BuildOrderRequest(name, "nota");
            ADD_FAILURE() << "accepted: " << name.toStdString();
        } catch (const EError& error) {
            EXPECT_TRUE(error.Message().contains(QString::fromUtf8("non può essere usato come nome di file")))
                << error.Message().toStdString();
        }
        EXPECT_EQ(Tree(Roots.UserRoot()), before) << name.toStdString();
    }
    // The longest name that fits is taken.
    EXPECT_EQ(Module->BuildOrderRequest(QString(236, QLatin1Char('m')), "").Archive,
              Archive(QString(236, QLatin1Char('m'))));
}

// --- failures part-way: neither file is left, nor a temporary

// Order 2's folder, broken in one way before the request.
struct TBrokenFolderCase {
    const char* Name;
    enum TKind {
        LinkToFile,
        LinkToFolder,
        Fifo,
        FolderGone,
        FolderIsLink,
        InfoIsLink,
        InfoGone,
        InfoTooLarge
    } Kind;
    const char* Reason;
};
void PrintTo(const TBrokenFolderCase& c, std::ostream* out) {
    *out << c.Name;
}

class BrokenOrderFolderTest : public OrderRequestTest,
                              public ::testing::WithParamInterface<TBrokenFolderCase> {};

TEST_P(BrokenOrderFolderTest, FailsWithItsReasonAndLeavesNeitherFile) {
    const TBrokenFolderCase& c = GetParam();
    QTemporaryDir outside;
    ASSERT_TRUE(WriteFile(outside.filePath("segreto.txt"), "segreto"));
    AddOrder(1, Info("Stampe"), {{"dati.bin", "uno"}});
    AddOrder(2, Info("Tazza"), {{"dati.bin", "due"}});
    const QString folder = Folder(2);
    QString fifo;
    switch (c.Kind) {
    case TBrokenFolderCase::LinkToFile:
        ASSERT_TRUE(Link(outside.filePath("segreto.txt"), folder + "foto.jpg"));
        break;
    case TBrokenFolderCase::LinkToFolder:
        ASSERT_TRUE(Link(outside.path(), folder + "altre"));
        break;
    case TBrokenFolderCase::Fifo:
        fifo = folder + "coda";
        ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0644), 0);
        break;
    case TBrokenFolderCase::FolderGone:
        ASSERT_TRUE(QDir(folder).removeRecursively());
        break;
    case TBrokenFolderCase::FolderIsLink:
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(Link(outside.path(), folder.chopped(1)));
        break;
    case TBrokenFolderCase::InfoIsLink:
        ASSERT_TRUE(QFile::remove(folder + "info.xml"));
        ASSERT_TRUE(Link(outside.filePath("segreto.txt"), folder + "info.xml"));
        break;
    case TBrokenFolderCase::InfoGone:
        ASSERT_TRUE(QFile::remove(folder + "info.xml"));
        break;
    case TBrokenFolderCase::InfoTooLarge: // larger than an import reads
        ASSERT_TRUE(WriteSparse(folder + "info.xml", (16 << 20) + 1));
        break;
    }

    const QString message = FailedRequest(fifo);
    EXPECT_TRUE(message.startsWith("Impossibile preparare l'ordine per l'invio") &&
                message.contains(QString::fromUtf8(c.Reason)))
        << message.toStdString();
    EXPECT_EQ(ReadAll(outside.filePath("segreto.txt")), "segreto");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokenOrderFolderTest,
    ::testing::Values(
        TBrokenFolderCase{"LinkToAFileOutside", TBrokenFolderCase::LinkToFile, "collegamento simbolico"},
        TBrokenFolderCase{"LinkToAFolderOutside", TBrokenFolderCase::LinkToFolder, "collegamento simbolico"},
        TBrokenFolderCase{"Fifo", TBrokenFolderCase::Fifo, "non è un file regolare"},
        TBrokenFolderCase{"FolderGone", TBrokenFolderCase::FolderGone, "non esiste più"},
        TBrokenFolderCase{"FolderIsALink", TBrokenFolderCase::FolderIsLink, "collegamento simbolico"},
        TBrokenFolderCase{"InfoFileIsALink", TBrokenFolderCase::InfoIsLink, "collegamento simbolico"},
        TBrokenFolderCase{"InfoFileGone", TBrokenFolderCase::InfoGone,
                          "Impossibile leggere il documento dell'ordine"},
        TBrokenFolderCase{"InfoFileTooLarge", TBrokenFolderCase::InfoTooLarge,
                          "supera la dimensione massima"}),
    [](const ::testing::TestParamInfo<TBrokenFolderCase>& info) { return std::string(info.param.Name); });

// Lowers a limit of this process (root's too) for the scope of a test.
class TResourceLimit {
public:
    TResourceLimit(int resource, rlim_t value) : FResource(resource) {
        ::getrlimit(FResource, &FPrevious);
        rlimit low = FPrevious;
        low.rlim_cur = value;
        FSet = ::setrlimit(FResource, &low) == 0;
    }
    ~TResourceLimit() { ::setrlimit(FResource, &FPrevious); }
    TResourceLimit(const TResourceLimit&) = delete;
    TResourceLimit& operator=(const TResourceLimit&) = delete;
    bool Set() const { return FSet; }

private:
    int FResource;
    rlimit FPrevious{};
    bool FSet = false;
};

// Limits the size of the files this process may write: writes beyond it fail as on a full
// disk, instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
        : FPreviousHandler(std::signal(SIGXFSZ, SIG_IGN)), FLimit(RLIMIT_FSIZE, bytes) {}
    ~TFileSizeLimit() { std::signal(SIGXFSZ, FPreviousHandler); }
    bool Set() const { return FLimit.Set(); }

private:
    void (*FPreviousHandler)(int);
    TResourceLimit FLimit;
};

TEST_F(OrderRequestTest, AFullDiskLeavesNeitherFile) {
    const QByteArray data = Pattern(256 * 1024, 3);
    AddOrder(1, Info("Stampe"), {{"dati.bin", data}});
    {
        // The document fits, the archive does not.
        const TFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Set());
        const QString message = FailedRequest();
        EXPECT_TRUE(message.startsWith("Impossibile preparare l'ordine per l'invio"))
            << message.toStdString();
    }
    Module->BuildOrderRequest("mario", "nota");
    const TReadCabinet read = ReadCabinet(Archive());
    ASSERT_EQ(read.Members.size(), 3u);
    EXPECT_TRUE(read.Members[0].Data == data);
}

// Files are opened one at a time however many orders there are: 1201 files are packed by a
// process that may open 256.
TEST_F(OrderRequestTest, SixHundredOrdersArePackedByAProcessThatMayOpen256Files) {
    constexpr int Orders = 600;
    std::vector<TMember> expected;
    for (int n = 1; n <= Orders; ++n) {
        const QByteArray data = "dati dell'ordine " + QByteArray::number(n);
        AddOrder(n % 7, Info("Ordine " + QByteArray::number(n)), {{"dati.bin", data}});
        const QString prefix = QStringLiteral("%1\\").arg(n, 3, 10, QLatin1Char('0'));
        expected.push_back({prefix + "dati.bin", data});
        expected.push_back({prefix + "info.xml", Info("Ordine " + QByteArray::number(n))});
    }
    {
        const TResourceLimit limit(RLIMIT_NOFILE, 256);
        ASSERT_TRUE(limit.Set());
        Module->BuildOrderRequest("mario", "nota");
    }
    expected.push_back({"mario_20111031140509.xml", ReadAll(Document())});
    const TReadCabinet read = ReadCabinet(Archive());
    ASSERT_EQ(read.Members.size(), std::size_t(2 * Orders + 1));
    EXPECT_EQ(read.Members, expected);
    EXPECT_EQ(ReadAll(Document()).count("<dettaglioOrdine "), Orders);
}

// The laboratory refuses a request document that is not well-formed, and only after the archive
// has travelled: such a document is never written, and the message says what spoils it.
TEST_F(OrderRequestTest, ARequestDocumentThatIsNotWellFormedIsNeverWritten) {
    struct TCase {
        const char* name;
        QString note;
        QByteArray secondInfo; // what the second order's summary holds when the request is built
        QString message;
    };
    const TCase cases[] = {
        {"a control character in the note", QStringLiteral("riga\vdue"), Info("Tazza"),
         "la nota contiene caratteri che il laboratorio non può ricevere: correggerla e premere di nuovo "
         "Invia"},
        // A summary changed on disk after its import (one that held it then was never imported).
        {"a control character in an order's summary", QStringLiteral("nota"),
         "<content><item descr=\"Taz\x0Bza\" count=\"1\" qta=\"1\"/></content>",
         "il riepilogo dell'ordine n. 2 contiene caratteri che il laboratorio non può ricevere: eliminare "
         "l'ordine e comporlo di nuovo con l'applicazione"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Module->Orders.Clear();
        AddOrder(1, Info("Stampe"), {{"dati.bin", "uno"}});
        AddOrder(2, Info("Tazza"));
        ASSERT_TRUE(WriteFile(Folder(2) + "info.xml", c.secondInfo));
        EXPECT_EQ(FailedRequest(QString(), c.note),
                  "Impossibile preparare l'ordine per l'invio: " + c.message);
    }
}

TEST_F(OrderRequestTest, AnOrderBeyondTwoGibibytesIsRefusedBeforeAnythingIsWritten) {
    AddOrder(1, Info("Stampe"));
    ASSERT_TRUE(WriteSparse(Folder(1) + "enorme.bin", std::int64_t(2) << 30));
    EXPECT_EQ(FailedRequest(),
              QString::fromUtf8(
                  "L'ordine è troppo grande per essere inviato: l'archivio supererebbe il limite di 2 GiB"));
}

TEST_F(OrderRequestTest, QuittingCancelsTheRequestAndLeavesNeitherFile) {
    AddOrder(1, Info("Stampe"), {{"dati.bin", Pattern(100000, 4)}});
    SetProgramQuitting(true);
    struct TReset {
        ~TReset() { SetProgramQuitting(false); }
    } reset;
    const QStringList before = Tree(Module->OrdersFolder);
    EXPECT_THROW(Module->BuildOrderRequest("mario", "nota"), ECancelled);
    EXPECT_EQ(Tree(Module->OrdersFolder), before);
}

// --- the cabinet writer on its own

class CabWriterTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return Dir.filePath(name); }
    TFolder Folder() const { return TFolder::Open(Dir.path()); }

    QTemporaryDir Dir;
};

// Data sizes around the 32 KiB data blocks: the archive's size is known before it is written.
class CabWriterSizeTest : public CabWriterTest,
                          public ::testing::WithParamInterface<std::vector<qsizetype>> {};

TEST_P(CabWriterSizeTest, ArchiveHasTheAnnouncedSizeAndReadsBack) {
    std::vector<TMember> members;
    for (const qsizetype size : GetParam()) {
        members.push_back(
            {QStringLiteral("cartella\\file%1.bin").arg(members.size()), Pattern(size, unsigned(size))});
        ASSERT_TRUE(
            WriteFile(Path(QStringLiteral("file%1.bin").arg(members.size() - 1)), members.back().Data));
    }
    TCabWriter writer(Folder(), "archivio.cab");
    for (std::size_t i = 0; i < members.size(); ++i)
        writer.AddFile(members[i].Name, Folder(), QStringLiteral("file%1.bin").arg(i));
    writer.Commit();

    EXPECT_EQ(writer.ArchiveSize(), QFileInfo(Path("archivio.cab")).size());
    const TReadCabinet read = ReadCabinet(Path("archivio.cab"));
    EXPECT_TRUE(read.Stored);
    EXPECT_EQ(read.Members, members);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CabWriterSizeTest,
                         ::testing::Values(std::vector<qsizetype>{0}, std::vector<qsizetype>{32768},
                                           std::vector<qsizetype>{32767, 1},
                                           std::vector<qsizetype>{65537, 0, 9}),
                         [](const ::testing::TestParamInfo<std::vector<qsizetype>>& info) {
                             std::string name = "Bytes";
                             for (const qsizetype size : info.param)
                                 name += "_" + std::to_string(size);
                             return name;
                         });

TEST_F(CabWriterTest, NamesThatAreNotPlainInEveryPartAreRefused) {
    ASSERT_TRUE(WriteFile(Path("f"), "x"));
    const QString names[] = {"",
                             "\\f",
                             "f\\",
                             "001\\\\f",
                             "..\\f",
                             "001\\..",
                             "001/f",
                             "001\\.\\f",
                             "c:\\f",
                             QStringLiteral("a\x01"),
                             QString(256, QLatin1Char('n'))};
    TCabWriter writer(Folder(), "archivio.cab");
    for (const QString& name : names)
        EXPECT_THROW(writer.AddFile(name, Folder(), "f"), EError) << name.toStdString();
    writer.AddFile("001\\f", Folder(), "f");
    EXPECT_THROW(writer.AddFile("001\\f", Folder(), "f"), EError); // twice
    EXPECT_THROW(TCabWriter(Folder(), "../archivio.cab"), EError);
    EXPECT_EQ(writer.FileCount(), 1);
}

// Names are Windows-1252 text, as the laboratory's tools read them; only a name the code page
// cannot write goes as UTF-8, marked as such.
TEST_F(CabWriterTest, NamesAreWindows1252TextAndUtf8OnlyWhereTheCodePageLacksACharacter) {
    const QString names[] = {QStringLiteral("001\\caff\u00e8 \u20ac.xml"),
                             QStringLiteral("001\\\u0142\u00f3d\u017a.xml"),
                             QStringLiteral("002\\plain.dat")};
    TCabWriter writer(Folder(), "archivio.cab");
    for (const QString& name : names)
        writer.AddData(name, name.toUtf8());
    writer.Commit();

    // The file records as stored: name bytes and the attribute that says UTF-8 (0x80).
    const QByteArray cab = ReadAll(Path("archivio.cab"));
    const auto word = [&cab](qsizetype at) { return int(quint8(cab[at])) | int(quint8(cab[at + 1])) << 8; };
    qsizetype at = word(16) | word(18) << 16;
    std::vector<std::pair<QByteArray, bool>> stored;
    for (int n = word(28); n > 0; --n) {
        const qsizetype end = cab.indexOf('\0', at + 16);
        stored.emplace_back(cab.mid(at + 16, end - at - 16), (word(at + 14) & 0x80) != 0);
        at = end + 1;
    }
    const std::vector<std::pair<QByteArray, bool>> expected = {
        {"001\\caff\xe8 \x80.xml", false},
        {QStringLiteral("001\\\u0142\u00f3d\u017a.xml").toUtf8(), true},
        {"002\\plain.dat", false}};
    EXPECT_EQ(stored, expected);
    // A reader of the format gets the names back and every member whole.
    const TReadCabinet read = ReadCabinet(Path("archivio.cab"));
    ASSERT_EQ(read.Members.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(read.Members[i].Data, names[i].toUtf8());
}

TEST_F(CabWriterTest, AWriterNeverCommittedLeavesTheTargetAsItWas) {
    ASSERT_TRUE(WriteFile(Path("f"), Pattern(100000, 5)));
    ASSERT_TRUE(WriteFile(Path("archivio.cab"), "precedente"));
    {
        TCabWriter writer(Folder(), "archivio.cab");
        writer.AddFile("f", Folder(), "f");
        writer.Write(); // complete, but never put in place
    }
    EXPECT_EQ(ReadAll(Path("archivio.cab")), "precedente");
    EXPECT_EQ(Tree(Dir.path()), QStringList({"archivio.cab", "f"}));
}

// A file added to the writer is packed only if it is still the same file, of the same size,
// when its turn comes; otherwise the write fails and leaves nothing behind.
struct TChangedFileCase {
    const char* Name;
    std::function<bool(const QString& folder)> Change; // of sub/f, 100000 bytes
};
void PrintTo(const TChangedFileCase& c, std::ostream* out) {
    *out << c.Name;
}

class CabWriterChangedFileTest : public CabWriterTest,
                                 public ::testing::WithParamInterface<TChangedFileCase> {};

TEST_P(CabWriterChangedFileTest, FailsTheWriteAndLeavesNoArchive) {
    const QString folder = Path("sub/");
    ASSERT_TRUE(WriteFile(folder + "f", Pattern(100000, 6)));
    ASSERT_TRUE(WriteFile(Path("altro"), Pattern(100000, 7))); // of the same size
    TCabWriter writer(Folder(), "archivio.cab");
    writer.AddFile("f", TFolder::Open(folder), "f");
    writer.AddData("dopo", "dati che seguono");
    ASSERT_TRUE(GetParam().Change(folder));
    const QStringList before = Tree(Dir.path());

    const QString message = ErrorOf([&] { writer.Commit(); });
    EXPECT_TRUE(message.contains(QString::fromUtf8("Il file %1f è cambiato").arg(folder)))
        << message.toStdString();
    EXPECT_EQ(Tree(Dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CabWriterChangedFileTest,
    ::testing::Values(
        TChangedFileCase{"Shrunk", [](const QString& folder) { return QFile::resize(folder + "f", 99999); }},
        TChangedFileCase{"Grown", [](const QString& folder) { return QFile::resize(folder + "f", 100001); }},
        TChangedFileCase{"Removed", [](const QString& folder) { return QFile::remove(folder + "f"); }},
        TChangedFileCase{"ReplacedByAFileOfTheSameSize",
                         [](const QString& folder) {
                             return ::rename(Native(folder + "../altro").constData(),
                                             Native(folder + "f").constData()) == 0;
                         }},
        TChangedFileCase{"ReplacedByALinkToAFileOfTheSameSize",
                         [](const QString& folder) {
                             return QFile::rename(folder + "f", folder + "spostato") &&
                                    Link(folder + "../altro", folder + "f");
                         }},
        TChangedFileCase{"ItsFolderReplaced",
                         [](const QString& folder) {
                             return QDir().rename(folder, folder.chopped(1) + "2") &&
                                    WriteFile(folder + "f", Pattern(100000, 6));
                         }}),
    [](const ::testing::TestParamInfo<TChangedFileCase>& info) { return std::string(info.param.Name); });

// Bytes read beforehand take the place of a folder's entry of that name, and are packed in
// their place among the folder's files even where the folder no longer holds that name.
TEST_F(CabWriterTest, HeldBytesArePackedInPlaceOfTheFolderEntries) {
    ASSERT_TRUE(WriteFile(Path("a"), "file a"));
    ASSERT_TRUE(WriteFile(Path("c"), "file c, changed since it was read"));
    TCabWriter writer(Folder(), "archivio.cab");
    writer.AddFolderFiles(Folder(), "001\\", {{"b", {"b as read", {}}}, {"c", {"c as read", {}}}});
    writer.Commit();
    const TReadCabinet read = ReadCabinet(Path("archivio.cab"));
    EXPECT_EQ(read.Members,
              (std::vector<TMember>{{"001\\a", "file a"}, {"001\\b", "b as read"}, {"001\\c", "c as read"}}));
}

// The local time zone of the process, for the scope of a test.
class TLocalTimeZone {
public:
    explicit TLocalTimeZone(const char* zone)
        : FSet(qEnvironmentVariableIsSet("TZ")), FPrevious(qgetenv("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~TLocalTimeZone() {
        if (FSet)
            qputenv("TZ", FPrevious);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    TLocalTimeZone(const TLocalTimeZone&) = delete;
    TLocalTimeZone& operator=(const TLocalTimeZone&) = delete;

private:
    bool FSet;
    QByteArray FPrevious;
};

// Dates are stored in local time, each within what the format holds: 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58, to the even second. Every date is given to a file, to data
// and to held bytes alike, in a zone five hours east of UTC, where UTC would read otherwise.
TEST_F(CabWriterTest, DatesOutsideWhatTheFormatHoldsAreStoredAsTheNearestItHolds) {
    const TLocalTimeZone zone("UTC-5");
    struct Case {
        QDateTime At;
        QString Stored;
    };
    const Case cases[] = {
        {QDateTime::fromSecsSinceEpoch(0), "1980-01-01 00:00:00"},
        {QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40)), "1980-01-01 00:00:00"},
        {QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)), "1980-01-01 00:00:00"},
        {QDateTime(QDate(1980, 1, 1), QTime(0, 0, 3)), "1980-01-01 00:00:02"},
        {QDateTime(QDate(2011, 10, 31), QTime(14, 5, 9)), "2011-10-31 14:05:08"},
        {QDateTime(QDate(2107, 12, 31), QTime(23, 59, 57)), "2107-12-31 23:59:56"},
        {QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)), "2107-12-31 23:59:58"},
        {QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)), "2107-12-31 23:59:58"},
        {QDateTime(QDate(2150, 6, 1), QTime(12, 0, 0)), "2107-12-31 23:59:58"},
    };
    TCabWriter writer(Folder(), "archivio.cab");
    std::map<QString, QString> expected; // by member name
    std::map<QString, TCabWriter::THeldFile> held;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString name = QString::number(i);
        const QString file = Path("file" + name);
        ASSERT_TRUE(WriteFile(file, "f"));
        const timespec times[2] = {{cases[i].At.toSecsSinceEpoch(), 0}, {cases[i].At.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(file).constData(), times, 0), 0);
        struct stat info {};
        ASSERT_EQ(::stat(Native(file).constData(), &info), 0);
        ASSERT_EQ(info.st_mtim.tv_sec, cases[i].At.toSecsSinceEpoch())
            << name.toStdString(); // the file system holds it
        writer.AddFile("file\\" + name, Folder(), "file" + name);
        writer.AddData("data\\" + name, "d", cases[i].At);
        TCabWriter::THeldFile bytes{"h", {}};
        bytes.Identity.ModifiedNs = cases[i].At.toMSecsSinceEpoch() * 1000000;
        held.emplace(name, bytes);
        for (const char* kind : {"file\\", "data\\", "held\\"})
            expected[QLatin1String(kind) + name] = cases[i].Stored;
    }
    ASSERT_TRUE(QDir().mkpath(Path("vuota")));
    writer.AddFolderFiles(TFolder::Open(Path("vuota")), "held\\", held);
    writer.Commit();

    const TReadCabinet read = ReadCabinet(Path("archivio.cab"));
    ASSERT_EQ(read.Members.size(), expected.size());
    for (std::size_t i = 0; i < read.Members.size(); ++i)
        EXPECT_EQ(read.Dates[i], expected[read.Members[i].Name]) << read.Members[i].Name.toStdString();
}

// Data dated by the clock: the time it is added, to the two seconds the format keeps.
TEST_F(CabWriterTest, DataIsDatedNowByDefault) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    TCabWriter writer(Folder(), "archivio.cab");
    writer.AddData("adesso", "d");
    const QDateTime after = QDateTime::currentDateTime();
    writer.Commit();
    const TReadCabinet read = ReadCabinet(Path("archivio.cab"));
    ASSERT_EQ(read.Dates.size(), 1u);
    const QDateTime stored = QDateTime::fromString(read.Dates[0], "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(stored >= before && stored <= after) << read.Dates[0].toStdString();
}

TEST_F(CabWriterTest, TheTwoGibibyteLimitIsCheckedWhenAFileIsAdded) {
    // One file named "x": 36 + 8 header bytes, 16 + 2 for its record, 8 per data block of
    // 32 KiB. 2146959417 bytes take 65521 blocks and make an archive of 2^31 - 1 bytes.
    constexpr std::int64_t Largest = 2146959417;
    ASSERT_TRUE(WriteSparse(Path("x"), Largest));
    TCabWriter fits(Folder(), "archivio.cab");
    fits.AddFile("x", Folder(), "x");
    EXPECT_EQ(fits.ArchiveSize(), TCabWriter::MaxArchiveBytes);
    EXPECT_THROW(fits.AddData("y", ""), ECabTooLarge);

    ASSERT_TRUE(WriteSparse(Path("x"), Largest + 1));
    TCabWriter beyond(Folder(), "archivio.cab");
    try {
        beyond.AddFile("x", Folder(), "x");
        ADD_FAILURE() << "accepted";
    } catch (const ECabTooLarge& error) {
        EXPECT_TRUE(error.Message().contains("2 GiB")) << error.Message().toStdString();
    }
    EXPECT_EQ(beyond.FileCount(), 0);
    EXPECT_EQ(Tree(Dir.path()), QStringList({"x"}));
}

} // namespace
