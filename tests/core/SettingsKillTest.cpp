// The settings file under a writer killed at random moments: after every kill the file holds
// the content before or after the write that was under way, whole, and the temporary files of
// killed writers do not pile up beside it.

#include "SettingsKill.h"
#include "KillRounds.h"
#include "core/SafeFiles.h"
#include "core/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using namespace settings_kill;
using TGenerations = std::array<int, Keys>;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The state after the child's next write: the key after the last one it reported, or the first
// key of its first generation when it reported none.
TGenerations AfterNextWrite(TGenerations generations, int lastKey, int lastGeneration) {
    const int key = (lastKey + 1) % Keys;
    generations[key] = key == 0 ? lastGeneration + 1 : lastGeneration;
    return generations;
}

TEST(SettingsKillTest, AKilledWriterLeavesTheOldOrTheNewWholeFileAndNoPileOfTemporaries) {
    QTemporaryDir folder;
    const QString path = folder.filePath("Vantomir.ini");
    TGenerations generations{};
    AtomicWrite(path, Content(generations));
    const TSettingsFile settings(path);

    TKillRounds rounds(80000);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(rounds.Trace(round));
        const int first = *std::max_element(generations.begin(), generations.end()) + 1;
        int lastKey = -1;
        int lastGeneration = first - 1;
        for (const QString& line :
             rounds.RunAndKill(VANTOMIR_SETTINGS_KILL_RUN, {path, QString::number(first)})) {
            lastKey = line.section(' ', 0, 0).toInt();
            lastGeneration = line.section(' ', 1, 1).toInt();
            generations[lastKey] = lastGeneration;
        }
        // The last write the child reported is in the file; the one under way is wholly in
        // or wholly out.
        const QByteArray content = ReadAll(path);
        const TGenerations next = AfterNextWrite(generations, lastKey, lastGeneration);
        if (content == Content(next))
            generations = next;
        ASSERT_EQ(content, Content(generations))
            << "after key " << lastKey << " of generation " << lastGeneration;
        for (int key = 0; key < Keys; key += KeysPerSection - 1)
            ASSERT_EQ(settings.ReadString(Section(key), Key(key), "(missing)"), Value(generations[key], key));
        // At most this child's temporary and that of one killed before its first write.
        ASSERT_LE(TKillRounds::HiddenEntries(folder.path()).size(), 2)
            << TKillRounds::HiddenEntries(folder.path()).join(' ').toStdString();
    }

    // The next write clears what the killed writers left.
    settings.WriteString(Section(0), Key(0), Value(0, 0));
    EXPECT_EQ(TKillRounds::HiddenEntries(folder.path()), QStringList());
    EXPECT_EQ(settings.ReadString(Section(Keys - 1), Key(Keys - 1), "(missing)"),
              Value(generations[Keys - 1], Keys - 1));
}

} // namespace
