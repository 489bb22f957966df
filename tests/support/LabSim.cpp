/*
 * Runs the labsim program as a child process in a temporary folder and talks to it. start waits
 * for a ready file that gives the HTTP base URL and the FTP port. request sends raw HTTP/1.1 over
 * a loopback socket, and the fault calls go through it. The log readers parse JSON-lines files
 * written under the data folder. The constructor starts the process and the destructor stops it,
 * while restart reuses the same folder so its files are kept.
 */
#include "LabSim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QUrl>

#include <stdexcept>

namespace {

// Timeouts in milliseconds: up to a minute for the ready file to appear, 10 seconds for each other
// process or socket wait.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 10000;
constexpr int kRequestTimeoutMs = 10000;

// Every LabSim failure reaches the caller as std::runtime_error prefixed with "LabSim: ", which
// tests can catch with EXPECT_THROW.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(("LabSim: " + message).toStdString());
}

// Looks only at the first &-separated field. For "method=getAppMenu&idPacchetto=1" and name
// "method" it gives "getAppMenu", while "idPacchetto=1&method=x" gives an empty string. The value
// is percent-decoded and read as Latin-1.
QString firstFormValue(const QByteArray& form, const QString& name) {
    const QList<QByteArray> fields = form.split('&');
    if (fields.isEmpty())
        return {};
    const QByteArray first = fields.first();
    const qsizetype eq = first.indexOf('=');
    if (eq < 0 || first.left(eq) != name.toLatin1())
        return {};
    return QString::fromLatin1(QByteArray::fromPercentEncoding(first.mid(eq + 1)));
}

} // namespace

// Linear search in received order, so with repeated headers the first wins; names compare
// case-insensitively, so "host" finds "Host".
QByteArray LabRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// A method in the query wins; the body is read only when the query's first field yields no
// non-empty method, as with a form POST whose query is empty.
QString LabRequest::controllerMethod() const {
    const QString fromQuery = firstFormValue(query.toLatin1(), QStringLiteral("method"));
    if (!fromQuery.isEmpty())
        return fromQuery;
    return firstFormValue(body, QStringLiteral("method"));
}

// The temporary folder must exist before start, since the data folder, ready file and error log
// all live inside it.
LabSim::LabSim(const QStringList& extraArguments) : m_extraArguments(extraArguments) {
    if (!m_root.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    start();
}

LabSim::~LabSim() {
    stop();
}

QString LabSim::labsimPath() {
    return QStringLiteral(VANTOMIR_LABSIM_PATH);
}

QString LabSim::demoAppPath() {
    return QStringLiteral(VANTOMIR_DEMOAPP_PATH);
}

QString LabSim::demoPhotosDir() {
    return QStringLiteral(VANTOMIR_DEMO_PHOTOS_DIR);
}

QString LabSim::dataDir() const {
    return m_root.path() + QStringLiteral("/data/");
}

QString LabSim::dropBoxDir(int packageId) const {
    // Package numbers are zero-padded to three digits: package 1 gives
    // ".../data/ftp/pacchetto001/ordini/".
    return dataDir() + QStringLiteral("ftp/pacchetto%1/ordini/").arg(packageId, 3, 10, QLatin1Char('0'));
}

// Both ports are passed as 0, and the ports actually bound are read back from the ready file once
// it appears.
void LabSim::start() {
    const QString ready = m_root.path() + QStringLiteral("/ready");
    const QString errors = m_root.path() + QStringLiteral("/labsim.err");
    // On restart this matters: the previous run's ready file would otherwise end the wait at once,
    // with stale ports.
    QFile::remove(ready);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Standard error is appended across restarts, and what it holds becomes the failure message
    // when the process ends before it is ready.
    m_process.setStandardErrorFile(errors, QIODevice::Append);
    m_process.setProgram(labsimPath());
    m_process.setArguments(QStringList{QStringLiteral("--data"), dataDir(), QStringLiteral("--http-port"),
                                       QStringLiteral("0"), QStringLiteral("--ftp-port"), QStringLiteral("0"),
                                       QStringLiteral("--ready-file"), ready, QStringLiteral("--demoapp"),
                                       demoAppPath(), QStringLiteral("--photos"), demoPhotosDir()} +
                           m_extraArguments);
    m_process.start();
    if (!m_process.waitForStarted(kStopTimeoutMs))
        fail(QStringLiteral("cannot start %1: %2").arg(labsimPath(), m_process.errorString()));

    // Polls every 20 ms: waitForFinished serves both as the sleep and as the check that the
    // process is still alive.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!QFile::exists(ready)) {
        if (m_process.waitForFinished(20) || m_process.state() == QProcess::NotRunning) {
            QFile log(errors);
            log.open(QIODevice::ReadOnly);
            fail(QStringLiteral("the stand-in ended before it was ready: ") +
                 QString::fromUtf8(log.readAll()));
        }
        // The process is stopped before throwing, because a destructor never runs for an object
        // whose constructor threw.
        if (deadline.hasExpired()) {
            stop();
            fail(QStringLiteral("the stand-in was not ready in time"));
        }
    }
    QFile file(ready);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the ready file"));
    // Line one is the base URL, from which the HTTP port is taken; line two is the FTP port as a
    // number. Empty lines are skipped, so a trailing newline does no harm.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        fail(QStringLiteral("unexpected ready file"));
    m_baseUrl = lines[0].trimmed();
    m_httpPort = quint16(QUrl(m_baseUrl).port());
    m_ftpPort = quint16(lines[1].trimmed().toUInt());
}

// Returns at once if the process is not running; otherwise it asks it to terminate and kills it if
// it is still running after 10 seconds.
void LabSim::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

// Same temporary folder and extra arguments, so data written by the first run is seen by the
// second; only the ports change.
void LabSim::restart() {
    stop();
    start();
}

// Builds the request by hand with Connection: close. It reads until the server closes the socket
// or 10 seconds pass with no data, and the last readAll collects bytes that arrived along with the
// close.
LabReply LabSim::request(const QByteArray& verb, const QByteArray& target, const QByteArray& body,
                         const QByteArray& contentType) const {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_httpPort);
    if (!socket.waitForConnected(kRequestTimeoutMs))
        fail(QStringLiteral("cannot connect: ") + socket.errorString());
    QByteArray head = verb + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_httpPort) +
                      "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    socket.write(head + "\r\n" + body);
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kRequestTimeoutMs))
        raw += socket.readAll();
    raw += socket.readAll();

    LabReply reply;
    // Headers end at the first blank line, and a reply without one throws. The status is the
    // second space-separated token of the first line, so "HTTP/1.1 200 OK" gives 200; a status
    // line with no space gives 0.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        fail(
            QStringLiteral("no answer to %1 %2").arg(QString::fromLatin1(verb), QString::fromLatin1(target)));
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().split(' ');
    reply.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    // Each header line is split at its first colon and both parts are trimmed, which also drops
    // the carriage return left by splitting on '\n'; lines with nothing before a colon are
    // skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    reply.body = raw.mid(end + 4);
    return reply;
}

// Sends {"method": ..., "fault": ...} as compact JSON, and clearFault sends an empty fault object.
// Any status but 200, such as the refusal of an unknown fault key, throws with the reply text.
void LabSim::setFault(const QString& method, const QJsonObject& fault) {
    const QJsonObject command{{QStringLiteral("method"), method}, {QStringLiteral("fault"), fault}};
    const LabReply reply = request("POST", "/control/fault",
                                   QJsonDocument(command).toJson(QJsonDocument::Compact), "application/json");
    if (reply.status != 200)
        fail(QStringLiteral("fault switch refused: ") + QString::fromUtf8(reply.body));
}

void LabSim::clearFaults() {
    const LabReply reply = request("POST", "/control/reset");
    if (reply.status != 200)
        fail(QStringLiteral("reset refused: ") + QString::fromUtf8(reply.body));
}

// Reads requests.jsonl one object per line, skipping blank lines; a missing file gives an empty
// list. Headers come as two-element arrays and the body as base64, decoded back to the bytes
// received.
QList<LabRequest> LabSim::requestLog() const {
    QList<LabRequest> entries;
    QFile file(dataDir() + QStringLiteral("requests.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        LabRequest entry;
        entry.protocol = o.value(QStringLiteral("protocol")).toString();
        entry.method = o.value(QStringLiteral("method")).toString();
        entry.path = o.value(QStringLiteral("path")).toString();
        entry.query = o.value(QStringLiteral("query")).toString();
        for (const QJsonValue& h : o.value(QStringLiteral("headers")).toArray())
            entry.headers.append(
                {h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toLatin1()});
        entry.body = QByteArray::fromBase64(o.value(QStringLiteral("body")).toString().toLatin1());
        entries.append(entry);
    }
    return entries;
}

// Keeps, in log order, only HTTP requests to the ClientController path whose controllerMethod
// matches; FTP entries never match.
QList<LabRequest> LabSim::controllerRequests(const QString& method) const {
    QList<LabRequest> matching;
    for (const LabRequest& entry : requestLog())
        if (entry.protocol == QLatin1String("http") &&
            entry.path == QLatin1String("/Vantomir/ClientController") && entry.controllerMethod() == method)
            matching.append(entry);
    return matching;
}

// Each line of registered.jsonl holds a package and an archive name; blank or unparsable lines
// yield an empty object and are skipped. A missing file gives an empty list.
QStringList LabSim::registeredArchives(int packageId) const {
    QStringList archives;
    QFile record(dataDir() + QStringLiteral("registered.jsonl"));
    if (!record.open(QIODevice::ReadOnly))
        return archives;
    for (const QByteArray& line : record.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty() && entry.value(QStringLiteral("package")).toInt() == packageId)
            archives << entry.value(QStringLiteral("archive")).toString();
    }
    return archives;
}
