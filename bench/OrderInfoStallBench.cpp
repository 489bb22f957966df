// How long the window's thread stalls while orders with huge order-info documents are taken in
// and shown, through the code the program runs: the import of an app's order, the orders page
// refreshed and painted, the cell selected, what a screen reader asks of the list, the orders
// kept for the next start and taken back by a new order store, and the order deleted. A 5 ms
// timer on the window's thread stamps every turn it gets; the longest gap is the longest stall.
//
// The documents: an ordinary order for comparison, a title (the item's descr) of 1 MiB in words
// and of 1 MiB without a space, a row description (a subitem's descr) of 1 MiB for each kind of
// cell, 100,000 rows, and a document just under the 16 MiB the order store reads, of one title
// and of rows.
//
//   bench_order_info_stall [--rounds N] [--only NAME]
//
// Goal: no stall above 50 ms in any phase of any document. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise; everything lives in a temporary folder.
#include "BenchSupport.h"
#include "catalogue/CommonClasses.h"
#include "orders/OrdersModuleUnit.h"
#include "ui/OrdersFrameUnit.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double StallLimitMs = 50;
constexpr qint64 MiB = 1 << 20;
// Just under what the order store reads of an order-info document.
constexpr qint64 LargestDocument = 16 * MiB - 4096;

// The app each document comes from: its number picks the cell's block (1 photos, 2 gadgets,
// 3 books).
struct TAppFolder {
    int Id;
    const char* CommonAppData;
};
const TAppFolder AppFolders[] = {{1, "VStampe"}, {2, "VGadget"}, {3, "VLibri"}};

QByteArray Words(qint64 bytes) {
    const QByteArray word = "Stampe lucide 13x18 con bordo ";
    QByteArray text;
    text.reserve(bytes + word.size());
    while (text.size() < bytes)
        text += word;
    text.truncate(bytes);
    return text;
}

QByteArray Document(const QByteArray& item, const QByteArray& subitems) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<content><item " + item + ">\r\n" + subitems +
           "</item></content>\r\n";
}

// Rows "F<n>" with quantities, as many as fit into bytes (or count of them).
QByteArray Rows(qint64 count, qint64 bytes = -1) {
    QByteArray rows;
    for (qint64 j = 0; j < count || (bytes >= 0 && rows.size() < bytes); ++j) {
        if (bytes >= 0 && rows.size() > bytes - 64)
            break;
        rows += "<subitem descr=\"Formato 13x18 lucido n. " + QByteArray::number(j) + "\" qta=\"" +
                QByteArray::number(j % 50 + 1) + "\"/>\r\n";
    }
    return rows;
}

struct TCase {
    std::string Name;
    int AppId;
    QByteArray Info;
};

std::vector<TCase> Cases() {
    const QByteArray big = Words(MiB);
    const QByteArray oneWord(MiB, 'M');
    const QByteArray subitemBig = "<subitem descr=\"" + big + "\" qta=\"3\"/>\r\n";
    std::vector<TCase> cases;
    // For comparison: an order as the apps write it.
    cases.push_back(
        {"ordinary order", 1, Document("descr=\"Stampe lucide\" count=\"3\" qta=\"12\"", Rows(3))});
    cases.push_back(
        {"title 1 MiB of words", 1, Document("descr=\"" + big + "\" count=\"1\" qta=\"1\"", Rows(1))});
    cases.push_back(
        {"title 1 MiB, one word", 1, Document("descr=\"" + oneWord + "\" count=\"1\" qta=\"1\"", Rows(1))});
    cases.push_back(
        {"photo row 1 MiB", 1, Document("descr=\"Stampe\" count=\"2\" qta=\"4\"", subitemBig + Rows(1))});
    cases.push_back({"gadget row 1 MiB", 2, Document("descr=\"Gadget\" count=\"2\"", subitemBig + Rows(1))});
    QByteArray book;
    for (int k = 0; k < 5; ++k)
        book += subitemBig;
    cases.push_back({"book rows 5 x 1 MiB", 3, Document("descr=\"Libro\" count=\"24\"", book)});
    cases.push_back(
        {"100,000 rows", 1, Document("descr=\"Stampe\" count=\"100000\" qta=\"100000\"", Rows(100000))});
    const QByteArray frame = Document("descr=\"\" count=\"1\" qta=\"1\"", Rows(1));
    cases.push_back(
        {"16 MiB title", 1,
         Document("descr=\"" + Words(LargestDocument - frame.size()) + "\" count=\"1\" qta=\"1\"", Rows(1))});
    const QByteArray head = Document("descr=\"Stampe\" count=\"999999\" qta=\"999999\"", QByteArray());
    cases.push_back({"16 MiB of rows", 1,
                     Document("descr=\"Stampe\" count=\"999999\" qta=\"999999\"",
                              Rows(0, LargestDocument - head.size()))});
    return cases;
}

// Runs the window's events for a while (painting among them), as the program's own loop would.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TPhase {
    std::string Name;
    double LongestMs = 0;
};

struct TRun {
    std::vector<TPhase> Phases;
    double LongestMs() const {
        double longest = 0;
        for (const TPhase& phase : Phases)
            longest = std::max(longest, phase.LongestMs);
        return longest;
    }
};

// One document through every phase, in data folders of its own below root; false (after a
// message) when a step fails.
bool RunCase(const TCase& c, const QString& root, TRun& run) {
    const QString common = root + "common/";
    const QString user = root + "user/";
    QDir().mkpath(common);
    QDir().mkpath(user);
    qputenv("VANTOMIR_COMMON_APPDATA", common.toLocal8Bit());
    qputenv("VANTOMIR_USER_APPDATA", user.toLocal8Bit());

    TAppList apps;
    for (const TAppFolder& app : AppFolders)
        apps.Add(
            std::make_unique<TApp>(app.Id, "App", "app", "", app.CommonAppData, "ordine.dat", "ordine.xml"));
    const TAppFolder& app = *std::find_if(std::begin(AppFolders), std::end(AppFolders),
                                          [&](const TAppFolder& a) { return a.Id == c.AppId; });
    const QString output = user + app.CommonAppData + "/";
    QDir().mkpath(output);
    QFile info(output + "ordine.xml");
    if (!info.open(QIODevice::WriteOnly) || info.write(c.Info) != c.Info.size())
        return false;
    info.close();
    QFile data(output + "ordine.dat");
    if (!data.open(QIODevice::WriteOnly) || data.write("dati") != 4)
        return false;
    data.close();

    TOrdersFrame frame(nullptr);
    frame.resize(1272, 335);
    frame.show();
    RunEvents(100);
    QListView* view = frame.OrdersImageEnMView;
    auto phase = [&](const char* name, const std::function<void()>& work) {
        const bench::TStalls stalls = bench::MeasureStalls(work);
        run.Phases.push_back({name, stalls.LongestMs});
    };
    // Shows the page as the main window does and lets it paint.
    auto show = [&] {
        frame.RefreshOrders();
        RunEvents(100);
        view->viewport()->repaint();
    };
    try {
        auto first = std::make_unique<TOrdersModule>(apps);
        frame.OrdersModule = first.get();
        phase("import", [&] { first->ImportOrder(c.AppId); });
        phase("show", show);
        phase("select", [&] {
            view->selectionModel()->setCurrentIndex(view->model()->index(0, 0),
                                                    QItemSelectionModel::ClearAndSelect);
            RunEvents(50);
            view->viewport()->repaint();
        });
        phase("screen reader", [&] {
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
            for (int i = 0; list && i < list->childCount(); ++i) {
                QAccessibleInterface* cell = list->child(i);
                if (cell)
                    (void)cell->text(QAccessible::Name);
            }
        });
        first->KeepForNextStart();
        frame.OrdersModule = nullptr;
        frame.RefreshOrders();
        first.reset();

        TOrdersModule second(apps);
        frame.OrdersModule = &second;
        phase("take back", [&] {
            second.TakeLeftOrders(true);
            show();
        });
        if (second.OrderCount() != 1) {
            std::fprintf(stderr, "%s: the kept order was not taken back\n", c.Name.c_str());
            return false;
        }
        phase("delete", [&] {
            second.DeleteOrder(0);
            frame.RefreshOrders();
            RunEvents(50);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", c.Name.c_str(), error.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantomir.*.info=false"));
    const QStringList arguments = application.arguments();
    const int rounds = bench::IntOption(arguments, "--rounds", 2);
    const qsizetype only = arguments.indexOf("--only");
    const QString onlyName = only >= 0 && only + 1 < arguments.size() ? arguments[only + 1] : QString();

    QTemporaryDir work;
    const QString root = work.path() + "/";
    double worst = 0;
    std::string worstWhere;
    bool allWell = true;
    std::printf("%-24s %8s %8s %8s %8s %8s %8s %8s\n", "document", "size", "import", "show", "select",
                "reader", "take", "delete");
    int n = 0;
    for (const TCase& c : Cases()) {
        if (!onlyName.isEmpty() && !QString::fromStdString(c.Name).contains(onlyName))
            continue;
        TRun worstRun;
        for (int round = 0; round < rounds; ++round) {
            TRun run;
            if (!RunCase(c, root + QStringLiteral("case%1/").arg(++n), run)) {
                allWell = false;
                break;
            }
            for (std::size_t p = 0; p < run.Phases.size(); ++p) {
                if (worstRun.Phases.size() <= p)
                    worstRun.Phases.push_back(run.Phases[p]);
                worstRun.Phases[p].LongestMs =
                    std::max(worstRun.Phases[p].LongestMs, run.Phases[p].LongestMs);
            }
        }
        std::printf("%-24s %5.1f MiB", c.Name.c_str(), c.Info.size() / double(MiB));
        for (const TPhase& phase : worstRun.Phases) {
            std::printf(" %5.1f ms", phase.LongestMs);
            if (phase.LongestMs > worst) {
                worst = phase.LongestMs;
                worstWhere = c.Name + ", " + phase.Name;
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("(longest stall of the window's thread in each phase, worst of %d rounds)\n", rounds);
    std::printf("worst: %.1f ms (%s)\n", worst, worstWhere.c_str());
    const bool met = allWell && worst <= StallLimitMs;
    std::printf("target (longest stall <= %.0f ms, every document handled): %s\n", StallLimitMs,
                met ? "met" : "missed");
    return met ? 0 : 1;
}
