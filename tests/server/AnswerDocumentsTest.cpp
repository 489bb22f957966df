/*
 * Checks how an answer document read from the server's bytes becomes a result, a failure text, or
 * the values of the user-available and package answers. Each check reads the bytes through
 * AnswerText, then loads them with one of the Load functions and reads accessors or calls Check on
 * the result. GenericOutcome and Failure turn a raised error into its message, so a case compares
 * plain optional text: nothing when the call passes. The parameterised tables list the passed
 * values, broken documents and available values that each rule must accept or refuse.
 */
#include "FailureOf.h"
#include "core/Errors.h"
#include "server/XMLGetPacchettoResponse.h"
#include "server/XMLResponse.h"
#include "server/XMLUserAvailableResponse.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

namespace {

// A one-line, readable form of a test body for the test's name.
std::string Shown(const char* body) {
    // simplified() folds the CRLF after the prolog and any runs of spaces into single spaces, so
    // the printed case stays on one line.
    const QString text = QString::fromLatin1(body).simplified();
    const qsizetype content = text.indexOf(QLatin1String("<content>"));
    // A match above zero means a prolog precedes the content, which is dropped; -1 (absent) or 0
    // keeps the whole text. Either way only the first 70 characters are printed.
    return (content > 0 ? text.mid(content) : text).left(70).toStdString();
}

// The outcome of the generic answer: the result check on the document read from the bytes.
std::optional<QString> GenericOutcome(const QByteArray& body) {
    // The whole chain runs inside the lambda, so a failure while loading the document and a failed
    // result check both come back as the same optional text.
    return Failure([&] { XMLResponse::LoadResponse(AnswerText(body)).Result().Check(); });
}

struct ResultCase {
    const char* body;
    std::optional<const char*> failure; // nothing: the call passes
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << Shown(c.body);
}

class ResultRuleTest : public ::testing::TestWithParam<ResultCase> {};

// Failure texts are compared exactly, not by prefix, so any added wording around the server's
// message breaks these cases.
TEST_P(ResultRuleTest, PassesOrFailsWithTheExactText) {
    const ResultCase& c = GetParam();
    const std::optional<QString> outcome = GenericOutcome(c.body);
    if (c.failure)
        EXPECT_EQ(outcome, std::optional<QString>(QString::fromUtf8(*c.failure))) << c.body;
    else
        EXPECT_EQ(outcome, std::nullopt) << c.body;
}

// The argument must be a string literal, since the macro joins it to the prolog by literal
// concatenation.
#define DOC(result) "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<content>" result "</content>"

// Any spelling of true and any nonzero number, including -1 and 2.5, passes. Any spelling of
// false, 0 or 0.0 fails with the message, or with empty text when the message is absent. An
// unknown word, an empty or missing attribute, or a missing result element fails with the boolean
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultRuleTest,
    ::testing::Values(
        ResultCase{DOC("<result passed=\"true\" message=\"m\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"TRUE\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"True\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"1\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"-1\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"2.5\"/>"), std::nullopt},
        ResultCase{DOC("<result passed=\"false\" message=\"Password errata\" errno=\"3\"/>"),
                   "Password errata"},
        ResultCase{DOC("<result passed=\"FALSE\" message=\"no\"/>"), "no"},
        ResultCase{DOC("<result passed=\"0\" message=\"zero\"/>"), "zero"},
        ResultCase{DOC("<result passed=\"0.0\" message=\"zero\"/>"), "zero"},
        ResultCase{DOC("<result passed=\"false\"/>"), ""},
        ResultCase{DOC("<result passed=\"yes\" message=\"m\"/>"), "'yes' is not a valid boolean value"},
        ResultCase{DOC("<result passed=\"\"/>"), "'' is not a valid boolean value"},
        ResultCase{DOC("<result message=\"m\"/>"), "'' is not a valid boolean value"},
        ResultCase{DOC("<other/>"), "'' is not a valid boolean value"},
        // errno and errlevel play no part, whatever they hold.
        ResultCase{DOC("<result passed=\"1\" errno=\"x\" errlevel=\"\"/>"), std::nullopt},
        // Extra nodes are ignored; the first result counts.
        ResultCase{DOC("<extra a=\"1\"><result passed=\"0\"/></extra><result passed=\"true\" x=\"y\"/>"
                       "<result passed=\"0\"/>"),
                   std::nullopt},
        // The message is the server's text alone, entities resolved.
        ResultCase{DOC("<result passed=\"0\" message=\"a &amp; b &lt;c&gt; &#232;\"/>"), "a & b <c> \u00e8"},
        // A UTF-8 "è" read as Windows-1252 gives two characters; 0xE8 alone gives "è".
        ResultCase{"<?xml version=\"1.0\" encoding=\"UTF-8\"?><content><result passed=\"0\" "
                   "message=\"Citt\xc3\xa8\"/></content>",
                   "Citt\u00c3\u00a8"},
        ResultCase{DOC("<result passed=\"0\" message=\"Citt\xe8 \x80\"/>"), "Citt\u00e8 \u20ac"},
        // A character outside the 8-bit code page cannot be held by the message.
        ResultCase{DOC("<result passed=\"0\" message=\"&#x4E2D;\"/>"), "?"}));

TEST(AnswerDocumentTest, DeclaredEncodingIsNeverApplied) {
    // The declared encodings include multi-byte and unknown ones; for each, the single byte 0xE8
    // must still come out as "è", so the bytes are always read as Windows-1252.
    for (const char* encoding : {"UTF-16", "ISO-8859-5", "bogus", "UTF-8"}) {
        const QByteArray body =
            QByteArray("<?xml version=\"1.0\" encoding='") + encoding +
            "' standalone=\"yes\"?><content><result passed=\"0\" message=\"\xe8\"/></content>";
        EXPECT_EQ(GenericOutcome(body), std::optional<QString>(QStringLiteral("\u00e8"))) << encoding;
    }
}

struct BrokenCase {
    const char* body;
    const char* part; // a part of the failure text
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.part;
}

class BrokenAnswerTest : public ::testing::TestWithParam<BrokenCase> {};

// Only a fragment of the failure text is checked, because these texts also carry parser detail.
TEST_P(BrokenAnswerTest, FailsWithAClearMessage) {
    const BrokenCase& c = GetParam();
    const std::optional<QString> outcome = GenericOutcome(c.body);
    // ASSERT stops the case before the next line would dereference an empty optional.
    ASSERT_TRUE(outcome.has_value()) << c.body;
    EXPECT_TRUE(outcome->contains(QString::fromUtf8(c.part))) << outcome->toStdString();
}

// A leading BOM is refused with a line reference ("riga 1"). Any DOCTYPE is refused, whether it
// holds internal entities or an external SYSTEM reference. An undeclared entity is named in the
// text, and a wrong root element is quoted with its prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenAnswerTest,
    ::testing::Values(
        BrokenCase{"", "Documento XML non valido"}, BrokenCase{"   \r\n", "Documento XML non valido"},
        BrokenCase{"\xef\xbb\xbf<?xml version=\"1.0\"?><content><result passed=\"1\"/></content>", "riga 1"},
        BrokenCase{"OK<content><result passed=\"1\"/></content>", "Documento XML non valido"},
        BrokenCase{"<html><body>Errore interno</body></html>", "<html>"},
        BrokenCase{"<!DOCTYPE html><html><body>x</body></html>", "tipo di documento"},
        BrokenCase{"<?xml version=\"1.0\"?>\n<!DOCTYPE content [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                   "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<content><result passed=\"1\" "
                   "message=\"&b;\"/></content>",
                   "tipo di documento"},
        BrokenCase{"<?xml version=\"1.0\"?>\n<!DOCTYPE content SYSTEM \"file:///etc/passwd\">\n<content/>",
                   "tipo di documento"},
        BrokenCase{"<content><result passed=\"1\" message=\"&secret;\"/></content>", "secret"},
        BrokenCase{"<content><result passed=\"1\"/>", "Documento XML non valido"},
        BrokenCase{"<content><result passed=\"1\"/></content><content/>", "Documento XML non valido"},
        BrokenCase{"<x:content xmlns:x=\"urn:x\"><result passed=\"1\"/></x:content>", "<x:content>"}));

TEST(AnswerDocumentTest, ParserErrorNamesReasonLineAndSourceLine) {
    // The unquoted attribute a=1 breaks the second line, which starts after the first CRLF.
    const QByteArray body = "<content>\r\n  <result passed=\"1\"/><oops a=1/>\r\n</content>";
    const std::optional<QString> outcome = GenericOutcome(body);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->startsWith(QStringLiteral("Documento XML non valido: "))) << outcome->toStdString();
    EXPECT_TRUE(outcome->contains(QStringLiteral("riga 2"))) << outcome->toStdString();
    // The message ends with a newline and the offending line without its two leading spaces and
    // without the trailing \r.
    EXPECT_TRUE(outcome->endsWith(QStringLiteral("\n<result passed=\"1\"/><oops a=1/>")))
        << outcome->toStdString();
}

TEST(AnswerDocumentTest, ResultAccessorsReadTheirAttributes) {
    const auto content = XMLResponse::LoadResponse(
        AnswerText(DOC("<result passed=\"0\" message=\"Attenzione\" errno=\"12\" errlevel=\"$A\"/>")));
    const TXMLResultType result = content.Result();
    ASSERT_TRUE(result.Exists());
    EXPECT_FALSE(result.Passed());
    EXPECT_EQ(result.Message(), QStringLiteral("Attenzione"));
    EXPECT_EQ(result.Errno(), 12);
    // The errlevel "$A" is read as hexadecimal, giving 10.
    EXPECT_EQ(result.Errlevel(), 10);

    const auto bare = XMLResponse::LoadResponse(AnswerText(DOC("<result passed=\"1\" errno=\"x\"/>")));
    // A non-numeric errno ("x") and an absent errlevel both come back as nothing rather than zero.
    EXPECT_EQ(bare.Result().Errno(), std::nullopt);
    EXPECT_EQ(bare.Result().Errlevel(), std::nullopt);
}

struct AvailableCase {
    const char* inner;
    std::optional<bool> available; // nothing: fails
    const char* failure = nullptr; // the failure text
};

void PrintTo(const AvailableCase& c, std::ostream* os) {
    *os << Shown(c.inner);
}

class AvailableTest : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(AvailableTest, ReadsAvailableByTheBooleanRule) {
    const AvailableCase& c = GetParam();
    const auto content = XMLUserAvailableResponse::LoadUserAvailableResponse(
        AnswerText(QByteArray("<content>") + c.inner + "<result passed=\"true\"/></content>"));
    // With the result passing, any failure below comes from the available element alone.
    EXPECT_TRUE(content.Result().Passed());
    if (c.available) {
        EXPECT_EQ(content.Available(), *c.available) << c.inner;
    } else {
        // The cast discards the value; only whether Available raises, and its text, is checked.
        EXPECT_EQ(Failure([&] { (void)content.Available(); }),
                  std::optional<QString>(QString::fromUtf8(c.failure)))
            << c.inner;
    }
}

// Available follows the same boolean rule as passed. A missing element and an empty one both fail
// as the empty value.
INSTANTIATE_TEST_SUITE_P(Cases, AvailableTest,
                         ::testing::Values(AvailableCase{"<available>true</available>", true},
                                           AvailableCase{"<available>0</available>", false},
                                           AvailableCase{"<available>False</available>", false},
                                           AvailableCase{"<available>-1</available>", true},
                                           AvailableCase{"", std::nullopt, "'' is not a valid boolean value"},
                                           AvailableCase{"<available/>", std::nullopt,
                                                         "'' is not a valid boolean value"},
                                           AvailableCase{"<available>forse</available>", std::nullopt,
                                                         "'forse' is not a valid boolean value"}));

TEST(AnswerDocumentTest, PackageValuesAreAttributesOfPacchetto) {
    const auto content = XMLGetPacchettoResponse::LoadPackageResponse(AnswerText(DOC(
        "<result passed=\"1\"/><pacchetto id=\"7\" idDitta=\"2\" idProduttore=\"x\" "
        "dataAttivazione=\"2010-01-01\" "
        "tipoPacchetto=\"1\" servizioSpedizione=\"Corriere\" speseSpedizione=\"5,00\" ftpHost=\"ftp.lab.it\" "
        "ftpPath=\"/ordini\" ftpUser=\"pacchetto007\" ftpPass=\"p\xe8&amp;=\"/>")));
    const auto package = content.Pacchetto();
    ASSERT_TRUE(package.Exists());
    EXPECT_EQ(package.Id(), 7);
    EXPECT_EQ(package.IdDitta(), 2);
    // The non-numeric idProduttore "x" gives nothing, not zero.
    EXPECT_EQ(package.IdProduttore(), std::nullopt);
    EXPECT_EQ(package.TipoPacchetto(), 1);
    EXPECT_EQ(package.DataAttivazione(), QStringLiteral("2010-01-01"));
    EXPECT_EQ(package.ServizioSpedizione(), QStringLiteral("Corriere"));
    // The amount stays text as sent, comma included, with no number conversion.
    EXPECT_EQ(package.SpeseSpedizione(), QStringLiteral("5,00"));
    EXPECT_EQ(package.FtpHost(), QStringLiteral("ftp.lab.it"));
    EXPECT_EQ(package.FtpPath(), QStringLiteral("/ordini"));
    EXPECT_EQ(package.FtpUser(), QStringLiteral("pacchetto007"));
    // The byte 0xE8 and the entity &amp; both resolve, so "p\xe8&amp;=" reads as "pè&=".
    EXPECT_EQ(package.FtpPass(), QStringLiteral("p\u00e8&="));

    const auto empty =
        XMLGetPacchettoResponse::LoadPackageResponse(AnswerText(DOC("<result passed=\"1\"/>")));
    // Without a pacchetto element, text accessors give an empty QString and numeric accessors give
    // nothing.
    EXPECT_FALSE(empty.Pacchetto().Exists());
    EXPECT_EQ(empty.Pacchetto().FtpPath(), QString());
    EXPECT_EQ(empty.Pacchetto().Id(), std::nullopt);
}

} // namespace
