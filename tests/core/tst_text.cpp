// The user's dictionary, the cleanup styles and their stored form, and the cleanup request
// against a local server.
#include "core/base/preferencekeys.h"
#include "core/base/preferences.h"
#include "core/text/cleaner.h"
#include "core/text/customization.h"
#include "core/text/customizationstore.h"
#include "core/text/vocabulary.h"
#include "testenvironment.h"
#include "testhttpserver.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString apiKey = u"sk-ant-api03-Zq9xTEST-secret-key-AA"_s;
const QString dictation = u"um so the deploy to kubernetes is done, \"ship it\" Grüße"_s;
const QString styleId = u"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"_s;

// Rules written as "heard=>wanted".
QList<VocabularyRule> rules(const QStringList &pairs)
{
    QList<VocabularyRule> list;
    for (const QString &pair : pairs)
        list.append({QUuid::createUuid(), pair.section(u"=>"_s, 0, 0), pair.section(u"=>"_s, 1)});
    return list;
}

// A Messages API answer around these text blocks (type first, then text).
TestHttpServer::Response answer(const QList<std::pair<QString, QJsonValue>> &blocks, int status = 200)
{
    QJsonArray content;
    for (const auto &[type, text] : blocks)
        content.append(QJsonObject{{u"type"_s, type}, {u"text"_s, text}});
    return {.status = status, .body = QJsonDocument(QJsonObject{{u"content"_s, content}}).toJson(), .contentType = "application/json"};
}

// Everything logged while a test runs, every category and level.
QStringList logged;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logged << message;
    previousHandler(type, context, message);
}

} // namespace

class TestText final : public QObject
{
    Q_OBJECT

    TestEnvironment m_environment;
    Preferences m_preferences{m_environment.home() + u"/preferences.json"_s};
    std::unique_ptr<TestHttpServer> m_server;

    // The cleaned text, or "failed <kind>: <description>".
    QString clean(const QString &terms = {}, std::chrono::milliseconds timeout = Cleaner::defaultTimeout)
    {
        Cleaner cleaner(apiKey, u"claude-haiku-4-5"_s);
        cleaner.setTimeout(timeout);
        const Cleaner::Result result = QCoro::waitFor(cleaner.clean(dictation, u"Be brief."_s, terms));
        if (const auto *error = std::get_if<CleanerError>(&result))
            return u"failed %1: "_s.arg(int(error->kind())) + error->description();
        return std::get<QString>(result);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Stricter than the default level: not even debug output may carry a key or a text.
        QLoggingCategory::setFilterRules(u"murmel.*.debug=true"_s);
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        QFile::remove(m_preferences.filePath());
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        qputenv("ANTHROPIC_BASE_URL", m_server->url({}).toString().toUtf8());
    }

    void cleanup()
    {
        m_server.reset();
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(apiKey) && !line.contains(u"kubernetes is done"_s), qPrintable(u"Logged: "_s + line));
        logged.clear();
    }

    void dictionary()
    {
        const QList<std::tuple<QStringList, QString, QString>> cases{
            {{u"=>Acme"_s, u"acme=>"_s, u" brindle wick \n=> BrindleWick "_s}, u"acme Brindle Wick, BRINDLE WICK"_s,
             u"acme BrindleWick, BrindleWick"_s},
            // Whole words; longest first whatever the order; later rules see what earlier ones wrote.
            {{u"wick=>W"_s, u"brindle wick=>BW"_s, u"bw=>B"_s}, u"brindle wick, wick wicked"_s, u"B, W wicked"_s},
            // Length in characters: in code points the decomposed "café" (5) would go before "abcd".
            {{u"abcd=>cafe\u0301"_s, u"cafe\u0301=>Z"_s, u"abcde=>abcd"_s}, u"abcde"_s, u"Z"_s},
            {{u"acme=>AcmeCo"_s, u"acme=>ACME"_s, u"price=>$1 \\1"_s, u"a.b=>AB"_s}, u"acme price axb a.b"_s, u"AcmeCo $1 \\1 axb AB"_s},
            {{u"cafe=>CAFE"_s, u"élan=>Élan"_s, u"東京=>Tokyo"_s}, u"cafe\u0301 cafe ÉLAN élans 東京 東京都"_s,
             u"cafe\u0301 CAFE Élan élans Tokyo 東京都"_s}};
        for (const auto &[pairs, text, expected] : cases)
            QCOMPARE(Vocabulary::apply(text, rules(pairs)), expected);
        QCOMPARE(Vocabulary::preferredTerms(rules({u"k=>  Kubernetes "_s, u"x=>"_s, u"=>Zed"_s, u"g=>Zed"_s})), u"Kubernetes, Zed, Zed"_s);
    }

    void cleanupStyle()
    {
        QVERIFY(m_preferences.setData(PreferenceKeys::customStyles,
                                      "[{\"id\":\"" + styleId.toLatin1() + "\",\"name\":\"P\",\"prompt\":\" Rhyme. \"},"
                                      "{\"id\":\"11111111-2222-3333-4444-555555555555\",\"name\":\"\",\"prompt\":\" \\n \"}]"));
        const QList<std::pair<QString, QString>> selections{
            {u"Email"_s, {}}, {u"email"_s, CleanupMode(CleanupMode::email).systemPrompt()}, {u"custom:"_s + styleId.toLower(), u" Rhyme. "_s},
            {u"custom:{"_s + styleId + u'}', {}}, {u"custom:11111111-2222-3333-4444-555555555555"_s, {}}}; // a blank prompt is off
        for (const auto &[selection, prompt] : selections) {
            QVERIFY(m_preferences.setString(PreferenceKeys::cleanupMode, selection));
            QCOMPARE(Settings::resolvedCleanup(m_preferences), (CleanupResolution{!prompt.isEmpty(), prompt}));
        }
        QVERIFY(m_preferences.setString(PreferenceKeys::cleanupMode, u"custom:"_s + styleId));
        QVERIFY(m_preferences.setData(PreferenceKeys::customStyles, // all or nothing
                                      "[{\"id\":\"" + styleId.toLatin1() + "\",\"name\":\"P\",\"prompt\":\"Rhyme.\"},{\"id\":1}]"));
        QCOMPARE(Settings::resolvedCleanup(m_preferences), CleanupResolution());
    }

    void storedRulesAndStyles()
    {
        // The older comma list counts until rules can be read, and is never written back.
        QVERIFY(m_preferences.setString(PreferenceKeys::vocabulary, u" Acme , , gRPC"_s));
        CustomizationStore store(m_preferences);
        QCOMPARE(store.rules().size(), 2);
        QSignalSpy rulesChanged(&store, &CustomizationStore::rulesChanged);
        const QUuid id = store.addRule();
        store.setWanted(id, u"BrindleWick"_s);
        store.setWanted(id, u"BrindleWick"_s); // unchanged: no signal, no write
        QCOMPARE(rulesChanged.size(), 2);
        QCOMPARE(CustomizationStore(m_preferences).rules(), store.rules());
        QVERIFY(m_preferences.data(PreferenceKeys::vocabularyRules)->contains(id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
        QCOMPARE(m_preferences.string(PreferenceKeys::vocabulary), std::optional(u" Acme , , gRPC"_s));
        // Deleting the selected style, however its id was written, turns the cleanup off.
        const QUuid chosen = store.addStyle();
        store.setStylePrompt(chosen, u"Rhyme."_s);
        QVERIFY(m_preferences.setString(PreferenceKeys::cleanupMode, Settings::customSelection(chosen).toLower()));
        store.deleteStyle(store.addStyle());
        QCOMPARE(Settings::resolvedCleanup(m_preferences), (CleanupResolution{true, u"Rhyme."_s}));
        store.deleteStyle(chosen);
        QCOMPARE(m_preferences.stringOrDefault(PreferenceKeys::cleanupMode), u"off"_s);
    }

    void cleanupRequestAndAnswer()
    {
        m_server->setResponse(u"/v1/messages"_s,
                              answer({{u"text"_s, u"\u00a0 Kuber"_s}, {u"tool_use"_s, 42}, {u"text"_s, u"netes.\u3000\n"_s}}));
        QCOMPARE(clean(u" Kubernetes, gRPC\n"_s), u"Kubernetes."_s);
        const TestHttpServer::Request request = m_server->requests().constFirst();
        QCOMPARE(request.headers.value("x-api-key"), apiKey.toUtf8());
        QCOMPARE(request.headers.value("anthropic-version"), QByteArray("2023-06-01"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.keys(), (QStringList{u"max_tokens"_s, u"messages"_s, u"model"_s, u"system"_s}));
        QCOMPARE(body.value(u"messages"_s).toArray(), (QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, dictation}}}));
        // The terms go out as written; blank ones not at all.
        QVERIFY(body.value(u"system"_s).toString().startsWith(u"Be brief. Do not add content"_s));
        QVERIFY(body.value(u"system"_s).toString().endsWith(u" Preferred spellings for names and terms:  Kubernetes, gRPC\n."_s));
        // No text in the answer: the dictation comes back as it was.
        m_server->setResponse(u"/v1/messages"_s, answer({{u"Text"_s, u"No."_s}, {u"text"_s, u" \n"_s}}));
        QCOMPARE(clean(u" \n\t "_s), dictation);
        QVERIFY(QJsonDocument::fromJson(m_server->requests().last().body)[u"system"_s].toString().endsWith(u"no quotation marks."_s));
    }

    // No cleanup: the paid service never gets the same text twice, a silent or endless server
    // holds nothing for long, and a redirect takes the key nowhere.
    void cleanupFails()
    {
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        const QByteArray refusal = R"({"error":{"message":"invalid x-api-key"}})";
        const QList<std::pair<TestHttpServer::Response, QString>> failures{
            {{.status = 303, .headers = {{"Location", elsewhere.url(u"/v1/messages"_s).toEncoded()}}},
             u"failed 0: Claude cleanup failed: HTTP 303"_s},
            {{.body = "<html>"}, u"failed 3"_s}, {{.neverAnswer = true}, u"failed 2"_s}, {{.body = refusal, .stallAfter = 10}, u"failed 2"_s},
            {{.hangUp = true}, u"failed 1"_s}, {{.body = refusal, .dropAfter = 10}, u"failed 1"_s},
            {{.body = QByteArray(2 << 20, ' '), .sendLength = false}, u"failed 0: Claude cleanup failed: the answer is larger than 1 MB."_s},
            // Qt answers a challenge itself when it can; without credentials the body must survive.
            {{.status = 401, .body = refusal, .headers = {{"WWW-Authenticate", "Bearer"}}},
             u"failed 0: Claude cleanup failed: HTTP 401: "_s + QString::fromUtf8(refusal)}};
        for (const auto &[response, failure] : failures) {
            m_server->setResponse(u"/v1/messages"_s, response);
            const qsizetype before = m_server->requests().size();
            const QString result = clean({}, std::chrono::milliseconds(300));
            QVERIFY2(result.startsWith(failure), qPrintable(result));
            QVERIFY(m_server->requests().size() <= before + 1);
        }
        QVERIFY(elsewhere.requests().isEmpty());
        qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:1"); // nothing listens there
        QVERIFY(clean().startsWith(u"failed 1: Could not reach Claude for cleanup: "_s));
        qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:8080//");
        QCOMPARE(Cleaner::endpoint(), QUrl(u"http://127.0.0.1:8080/v1/messages"_s));
        qputenv("ANTHROPIC_BASE_URL", QUrl::fromLocalFile(m_environment.home()).toString().toUtf8());
        QCOMPARE(clean(), u"failed 0: Claude cleanup failed: no HTTP response"_s);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
