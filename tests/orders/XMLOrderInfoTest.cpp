// The summary read from an order-info document stays small whatever the document holds, while
// the document itself is read whole and stays whole with the order.

#include "orders/XMLOrderInfo.h"
#include "CatalogueTestSupport.h"
#include "TestFolders.h"
#include "core/Common.h"
#include "core/Errors.h"
#include "orders/OrdersModuleUnit.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace catalogue_test;

namespace {

constexpr qsizetype Max = TXMLOrderInfo::MaxTextLength;
const QChar Ellipsis(0x2026);

QByteArray Document(const QByteArray& item, const QByteArray& subitems = QByteArray()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<content><item " + item + ">" + subitems +
           "</item></content>\r\n";
}

QByteArray Rows(int count) {
    QByteArray rows;
    for (int j = 0; j < count; ++j)
        rows +=
            "<subitem descr=\"F" + QByteArray::number(j) + "\" qta=\"" + QByteArray::number(j + 1) + "\"/>";
    return rows;
}

// The title and the row hold the same text; both are kept as the case says.
TEST(OrderInfoSummary, TextsAreKeptWholeUpToTheLimitAndCutAfterIt) {
    const QString pair = QString::fromUtf8("\xf0\x9f\x93\xb7"); // one character, two UTF-16 units
    struct Case {
        const char* Name;
        QString Text;
        QString Kept;
    };
    const QString atLimit = QString(Max - 1, QLatin1Char('a')) + QString::fromUtf8("è");
    const QString megabyte = QString(1 << 20, QLatin1Char('b'));
    // The pair would straddle the cut: it goes whole.
    const QString straddling = QString(Max - 2, QLatin1Char('c')) + pair + QStringLiteral("ddd");
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"at the limit", atLimit, atLimit},
        {"one over", atLimit + QLatin1Char('z'), atLimit.left(Max - 1) + Ellipsis},
        {"1 MiB", megabyte, megabyte.left(Max - 1) + Ellipsis},
        {"a surrogate pair at the cut", straddling, straddling.left(Max - 2) + Ellipsis},
    };
    for (const Case& c : cases) {
        const QByteArray text = c.Text.toUtf8();
        const TXMLOrderInfo info(
            Document("descr=\"" + text + "\" count=\"1\"", "<subitem descr=\"" + text + "\" qta=\"2\"/>"));
        EXPECT_EQ(info.Descr, c.Kept) << c.Name;
        ASSERT_EQ(info.Subitems.size(), 1) << c.Name;
        EXPECT_EQ(info.Subitems[0].Descr, c.Kept) << c.Name;
        EXPECT_LE(info.Descr.size(), Max) << c.Name;
        EXPECT_EQ(info.Count(), 1) << c.Name;
        EXPECT_EQ(info.Subitems[0].Qta(), 2) << c.Name;
    }
}

// A number is read from its whole attribute, however long; the text kept of it, and so the
// message about it, is cut like any other.
TEST(OrderInfoSummary, NumbersAreReadFromTheWholeAttribute) {
    const QByteArray zeros(1 << 20, '0');
    const QByteArray nines(1 << 20, '9');
    const TXMLOrderInfo info(Document("descr=\"Stampe\" count=\"" + zeros + "7\" qta=\"" + nines + "\"",
                                      "<subitem descr=\"F\" qta=\"" + zeros + "42\"/>"));
    EXPECT_EQ(info.Count(), 7);
    ASSERT_EQ(info.Subitems.size(), 1);
    EXPECT_EQ(info.Subitems[0].Qta(), 42);
    EXPECT_EQ(*info.CountText, QString(Max - 1, QLatin1Char('0')) + Ellipsis);
    try {
        info.Qta();
        ADD_FAILURE() << "a number that overflows was read";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().startsWith(
            QString::fromUtf8("Nel documento dell'ordine l'attributo «qta» non è un numero intero: «999")))
            << error.Message().left(200).toStdString();
        EXPECT_LT(error.Message().size(), Max + 100);
    }
}

// Only the first subitems are kept, all are counted, and the document is read to its end: a
// fault after the last subitem kept is still found.
TEST(OrderInfoSummary, TheFirstSubitemsAreKeptAndAllAreCounted) {
    const TXMLOrderInfo info(Document("descr=\"Stampe\" count=\"100000\" qta=\"1\"", Rows(100000)));
    EXPECT_EQ(info.SubitemCount, 100000);
    ASSERT_EQ(info.Subitems.size(), TXMLOrderInfo::MaxSubitems);
    EXPECT_EQ(info.Subitems.first().Descr, "F0");
    EXPECT_EQ(info.Subitems.last().Descr, QStringLiteral("F%1").arg(TXMLOrderInfo::MaxSubitems - 1));
    EXPECT_EQ(info.Subitems.last().Qta(), TXMLOrderInfo::MaxSubitems);

    const TXMLOrderInfo few(Document("descr=\"Stampe\"", Rows(3)));
    EXPECT_EQ(few.SubitemCount, 3);
    EXPECT_EQ(few.Subitems.size(), 3);

    QByteArray damaged = Document("descr=\"Stampe\"", Rows(1000));
    damaged.replace("<subitem descr=\"F999\"", "<subitem descr=F999");
    EXPECT_THROW(TXMLOrderInfo{damaged}, EError);
}

// An order whose document is as large as the order store reads (1 MiB title, 1 MiB row, many
// rows) is imported whole: its file in the order folder and its text are the app's document,
// byte for byte; only the summary is cut.
TEST(OrderInfoSummary, AHugeDocumentIsImportedWhole) {
    TTestDataRoots roots;
    TAppList apps;
    apps.Add(std::make_unique<TApp>(1, "Stampe", "app", "", "VStampe", "ordine.dat", "ordine.xml"));
    TOrdersModule module(apps);
    const QByteArray title(1 << 20, 'T');
    const QByteArray document =
        Document("descr=\"" + title + "\" count=\"50000\" qta=\"1\"",
                 "<subitem descr=\"" + title + "\" qta=\"3\"/>\r\n" + Rows(50000) + "\r\n");
    const QString output = roots.UserRoot() + "VStampe/";
    ASSERT_TRUE(WriteFile(output + "ordine.xml", document));
    ASSERT_TRUE(WriteFile(output + "ordine.dat", "dati"));

    module.ImportOrder(1);
    ASSERT_EQ(module.OrderCount(), 1);
    const TOrderItem& order = module.Orders.Items(0);
    EXPECT_EQ(ReadAll(order.InfoFile), document);
    EXPECT_EQ(order.InfoText, TOrderItem::NormaliseLineEnds(FromWindows1252(document)));
    EXPECT_EQ(ReadAll(output + "ordine.xml"), document); // the app's own copy stays as it was
    EXPECT_EQ(order.OrderInfo.Descr, QString(Max - 1, QLatin1Char('T')) + Ellipsis);
    EXPECT_EQ(order.OrderInfo.Count(), 50000);
    EXPECT_EQ(order.OrderInfo.SubitemCount, 50001);
    ASSERT_EQ(order.OrderInfo.Subitems.size(), TXMLOrderInfo::MaxSubitems);
    EXPECT_EQ(order.OrderInfo.Subitems[0].Descr, order.OrderInfo.Descr);
    EXPECT_EQ(order.OrderInfo.Subitems[1].Descr, "F0");
}

} // namespace
