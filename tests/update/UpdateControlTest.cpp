// The control file parser: what it accepts, everything it refuses, and version order.
#include "update/UpdateControl.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

namespace {

// Lowercase hexadecimal digests in the form the control file carries; fromHex turns each
// 64-character string into the 32 raw bytes the parser stores.
const QByteArray EmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const QByteArray AbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A well-formed control file using every kind of line: header, version, serial, expiry, three news
// lines, licence, two file lines and end. Every other case edits a copy of it.
QByteArray Valid() {
    return "VANTOMIR-UPDATE 1\n"
           "version 2.10.0\n"
           "serial 5\n"
           "expires 2030-01-31T23:59:58Z\n"
           "news Novit\xc3\xa0\n"
           "news\n"
           "news \tdue  \n"
           "licence Licenza\n"
           "file 3 " +
           AbcSha +
           " vantomir\n"
           "file 0 " +
           EmptySha +
           " Foto del giorno.txt\n"
           "end\n";
}

// The expectation catches a fragment that is absent. Such a case would otherwise leave the text
// valid and test nothing.
QByteArray With(const QByteArray& from, const QByteArray& to) {
    QByteArray text = Valid();
    EXPECT_TRUE(text.contains(from)) << from.constData();
    return text.replace(from, to);
}

TEST(UpdateControl, ReadsEveryField) {
    const TUpdateControl control = TUpdateControl::Parse(Valid());
    EXPECT_EQ(control.Version, (TUpdateVersion{2, 10, 0}));
    EXPECT_EQ(control.Serial, 5u);
    EXPECT_EQ(control.Expires, QDateTime(QDate(2030, 1, 31), QTime(23, 59, 58), Qt::UTC));
    // The three news lines are joined with line feeds: "Novità", then an empty line, then "\tdue
    // ". Only the one blank after the keyword is dropped, so the tab and trailing blanks stay.
    EXPECT_EQ(control.News, QStringLiteral("Novità\n\n\tdue  "));
    EXPECT_EQ(control.Licence, QStringLiteral("Licenza"));
    ASSERT_EQ(control.Files.size(), 2);
    EXPECT_EQ(control.Files[0], (TUpdateFile{"vantomir", 3, QByteArray::fromHex(AbcSha)}));
    EXPECT_EQ(control.Files[1], (TUpdateFile{"Foto del giorno.txt", 0, QByteArray::fromHex(EmptySha)}));
}

TEST(UpdateControl, AcceptsTheEdgesOfEachField) {
    // Removes all news and licence lines, then raises the serial, the major version and one file
    // size to values at the top of what is accepted.
    QByteArray text = With("news Novit\xc3\xa0\nnews\nnews \tdue  \nlicence Licenza\n", "");
    text.replace("serial 5", "serial 9999999999999999999").replace("version 2.10.0", "version 999999999.0.0");
    // 2147483648 is 2 to the 31st, exactly 2 GiB; the malformed cases refuse 2147483649, so 2 GiB
    // is the highest size taken.
    text.replace("file 0 ", "file 2147483648 ");
    const TUpdateControl control = TUpdateControl::Parse(text);
    EXPECT_TRUE(control.News.isEmpty());
    EXPECT_TRUE(control.Licence.isEmpty());
    // A 19-digit serial is accepted, while the malformed cases refuse the 20-digit
    // 18446744073709551615.
    EXPECT_EQ(control.Serial, 9999999999999999999ULL);
    // The nine-digit 999999999 is accepted; a ten-digit part such as 1000000000 is refused.
    EXPECT_EQ(control.Version.Major, 999999999u);
    EXPECT_EQ(control.Files[1].Size, std::int64_t(2) << 30);
}

TEST(UpdateControl, TakesUpToItsSizeCapAndNoMore) {
    const auto padded = [](qsizetype size) {
        QByteArray text = Valid();
        const QByteArray line = "news " + QByteArray(size - text.size() - 6, 'x') + "\n";
        return text.replace("licence ", line + "licence ");
    };
    const QByteArray atCap = padded(TUpdateControl::MaxControlFileSize);
    ASSERT_EQ(atCap.size(), TUpdateControl::MaxControlFileSize);
    EXPECT_NO_THROW(TUpdateControl::Parse(atCap));
    // One byte over the cap is refused with EError.
    EXPECT_THROW(TUpdateControl::Parse(padded(TUpdateControl::MaxControlFileSize + 1)), EError);
}

struct TMalformed {
    const char* Case;
    QByteArray Text;
    // PrintTo makes gtest print the case's description instead of the raw bytes.
    friend void PrintTo(const TMalformed& c, std::ostream* out) { *out << c.Case; }
};

class UpdateControlMalformed : public testing::TestWithParam<TMalformed> {};

// Every refusal must be an EError whose message starts with the same Italian prefix; any other
// exception type escapes the catch and fails the test.
TEST_P(UpdateControlMalformed, IsRefusedWithAnItalianMessage) {
    try {
        TUpdateControl::Parse(GetParam().Text);
        FAIL() << "accepted";
    } catch (const EError& error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Il file di controllo dell'aggiornamento")))
            << error.Message().toStdString();
    }
}

// The digest with one blank on each side, used to match the middle of a file line.
const QByteArray Sha = " " + AbcSha + " ";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateControlMalformed,
    testing::Values(
        TMalformed{"empty", ""}, TMalformed{"other revision", With("UPDATE 1", "UPDATE 2")},
        TMalformed{"byte order mark", "\xef\xbb\xbf" + Valid()},
        TMalformed{"carriage returns", Valid().replace("\n", "\r\n")},
        TMalformed{"no final line feed", Valid().chopped(1)},
        TMalformed{"blank line after end", Valid() + "\n"}, TMalformed{"line after end", Valid() + "end\n"},
        TMalformed{"no end", With("end\n", "")}, TMalformed{"end with a blank", With("end\n", "end \n")},
        TMalformed{"invalid UTF-8", With("Licenza", "Licenz\xff")},
        TMalformed{"NUL byte", With("Licenza", QByteArray("Lic\0enza", 8))},
        TMalformed{"control character", With("Licenza", "Lic\x1b[2Jenza")},
        TMalformed{"C1 control character", With("Licenza", "Lic\xc2\x85")},
        TMalformed{"text line with an empty value", With("news\n", "news \n")},
        TMalformed{"news after licence", With("licence Licenza\n", "licence Licenza\nnews x\n")},
        TMalformed{"unknown line", With("end\n", "author me\nend\n")},
        TMalformed{"fields out of order", With("version 2.10.0\nserial 5\n", "serial 5\nversion 2.10.0\n")},
        TMalformed{"missing expiry", With("expires 2030-01-31T23:59:58Z\n", "")},
        TMalformed{"two fields", With("serial 5\n", "serial 5\nserial 6\n")},
        TMalformed{"two blanks after a keyword", With("serial 5", "serial  5")},
        TMalformed{"version of two parts", With("2.10.0", "2.10")},
        TMalformed{"version of four parts", With("2.10.0", "2.10.0.1")},
        TMalformed{"version with a leading zero", With("2.10.0", "2.010.0")},
        TMalformed{"version with a sign", With("2.10.0", "2.+10.0")},
        TMalformed{"version too long", With("2.10.0", "2.1000000000.0")},
        TMalformed{"version with a blank", With("2.10.0", "2.10.0 ")},
        TMalformed{"negative serial", With("serial 5", "serial -5")},
        TMalformed{"serial with a leading zero", With("serial 5", "serial 05")},
        TMalformed{"serial too long", With("serial 5", "serial 18446744073709551615")},
        TMalformed{"empty serial", With("serial 5", "serial")},
        TMalformed{"expiry without Z", With("58Z", "58")},
        TMalformed{"expiry with an offset", With("58Z", "58+01:00")},
        TMalformed{"expiry with a blank", With("31T23", "31 23")},
        TMalformed{"no such month", With("2030-01-31", "2030-13-01")},
        TMalformed{"no such day", With("2030-01-31", "2030-02-30")},
        TMalformed{"no such hour", With("23:59:58", "24:00:00")},
        TMalformed{"no files",
                   With("file 3" + Sha + "vantomir\nfile 0 " + EmptySha + " Foto del giorno.txt\n", "")},
        TMalformed{"negative size", With("file 3 ", "file -3 ")},
        TMalformed{"size with a leading zero", With("file 3 ", "file 03 ")},
        TMalformed{"size over 2 GiB", With("file 3 ", "file 2147483649 ")},
        TMalformed{"digest in capitals", With(AbcSha, AbcSha.toUpper())},
        TMalformed{"digest too short", With(AbcSha, AbcSha.chopped(1))},
        TMalformed{"digest not hexadecimal", With(AbcSha, AbcSha.chopped(1) + "g")},
        TMalformed{"no name", With(Sha + "vantomir", Sha)},
        TMalformed{"no blank before the name", With(Sha + "vantomir", " " + AbcSha + "vantomir")},
        TMalformed{"parent folder", With(Sha + "vantomir", Sha + "..")},
        TMalformed{"climbing path", With(Sha + "vantomir", Sha + "../vantomir")},
        TMalformed{"absolute path", With(Sha + "vantomir", Sha + "/usr/bin/vantomir")},
        TMalformed{"subfolder", With(Sha + "vantomir", Sha + "bin/vantomir")},
        TMalformed{"backslash", With(Sha + "vantomir", Sha + "bin\\vantomir")},
        TMalformed{"hidden name", With(Sha + "vantomir", Sha + ".vantomir")},
        TMalformed{"leading blank", With(Sha + "vantomir", Sha + " vantomir")},
        TMalformed{"trailing blank", With(Sha + "vantomir", Sha + "vantomir ")},
        TMalformed{"tab in a name", With(Sha + "vantomir", Sha + "vanto\tmir")},
        TMalformed{"right-to-left override", With(Sha + "vantomir", Sha + "rim\xe2\x80\xaetxt.exe")},
        TMalformed{"name over 255 bytes", With(Sha + "vantomir", Sha + QByteArray(256, 'v'))},
        TMalformed{"duplicate name", With("Foto del giorno.txt", "vantomir")},
        TMalformed{"duplicate in another case", With("Foto del giorno.txt", "VANTOMIR")},
        TMalformed{"oversize", Valid() + QByteArray(TUpdateControl::MaxControlFileSize, '\n')}),
    [](const testing::TestParamInfo<TMalformed>& info) {
        // Builds each test name from the case description. Every byte that is not a letter or
        // digit, such as a blank or a hyphen, becomes an underscore, so "no such day" gives
        // no_such_day.
        std::string name = info.param.Case;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

struct TVersionOrder {
    const char* Lower;
    const char* Higher;
};

class UpdateVersionOrder : public testing::TestWithParam<TVersionOrder> {};

TEST_P(UpdateVersionOrder, ComparesNumberByNumber) {
    const auto lower = TUpdateVersion::FromString(QString::fromLatin1(GetParam().Lower));
    const auto higher = TUpdateVersion::FromString(QString::fromLatin1(GetParam().Higher));
    ASSERT_TRUE(lower && higher);
    // The parts compare as numbers, so 1.9.0 is below 1.10.0 although the text would sort the
    // other way.
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
    // Writing a version out with ToString and parsing it again must give the same version.
    EXPECT_EQ(*lower, *TUpdateVersion::FromString(lower->ToString()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateVersionOrder,
                         testing::Values(TVersionOrder{"1.0.0", "1.0.1"}, TVersionOrder{"1.9.0", "1.10.0"},
                                         TVersionOrder{"9.99.99", "10.0.0"}, TVersionOrder{"0.0.0", "0.1.0"},
                                         TVersionOrder{"1.2.3", "1.3.0"},
                                         TVersionOrder{"999999998.0.0", "999999999.0.0"}));

TEST(UpdateVersion, RefusesWhatIsNotThreeNumbers) {
    // The refused forms include too few or too many parts, empty parts, leading zeros, signs,
    // blanks, ten-digit parts, other separators and a non-ASCII character.
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "1..0", "01.0.0", "1.0.a", " 1.0.0", "1.0.0 ",
                             "-1.0.0", "1.0.1000000000", "1,0,0", "\xd9\xa1.0.0"})
        EXPECT_FALSE(TUpdateVersion::FromString(QString::fromUtf8(text))) << text;
    // The plain 1.0.0 parses to {1, 0, 0}, so the refusals above do not come from a parser that
    // refuses everything.
    EXPECT_EQ(TUpdateVersion::FromString(u"1.0.0"), (TUpdateVersion{1, 0, 0}));
}

} // namespace
