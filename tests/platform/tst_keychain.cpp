#include "childprocess.h"
#include "core/text/keychainhelper.h"
#include "fakesecretstore.h"
#include "platform/session/qtkeychainstore.h"
#include "secretservicesession.h"
#include "testenvironment.h"

#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Set in the child process that runs the checks without any Secret Service.
constexpr char withoutServiceVariable[] = "MURMEL_TEST_KEYCHAIN_WITHOUT_SERVICE";
const QString apiKey = KeychainHelper::apiKeyAccount();
const QString otherAccount = u"other-account"_s;

// QtKeychain picks its backend by desktop; outside KDE that is libsecret, the one tested here.
void forgetTheDesktop()
{
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                             "GNOME_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
}

std::optional<QString> read(const KeychainHelper &helper, const QString &account = apiKey)
{
    return QCoro::waitFor(helper.read(account));
}

std::optional<KeychainHelper::Error> save(const KeychainHelper &helper, const QString &value,
                                          const QString &account = apiKey)
{
    return QCoro::waitFor(helper.save(value, account));
}

std::optional<KeychainHelper::Error> remove(const KeychainHelper &helper, const QString &account = apiKey)
{
    return QCoro::waitFor(helper.remove(account));
}

bool hasAPIKey(const KeychainHelper &helper)
{
    return QCoro::waitFor(helper.hasAPIKey());
}

QString describe(const std::optional<KeychainHelper::Error> &error)
{
    return error ? error->description() : u"no error"_s;
}

// Another Secret Service client, to see the items as every other program sees them.
QByteArray secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    ChildProcess::dieWithParent(tool);
    tool.start(u"secret-tool"_s, arguments);
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        qWarning() << "secret-tool did not finish";
        return {};
    }
    return tool.readAllStandardOutput();
}

const QStringList apiKeyAttributes{u"server"_s, KeychainHelper::defaultService(), u"user"_s, apiKey};

// Stores a text item under the key's attributes the way another program may, through the
// Secret Service's own D-Bus API: secret-tool (libsecret 0.21 and later) refuses text that is
// not UTF-8, the service itself takes any bytes. Returns what went wrong, or nothing.
QString storeTextItemDirectly(const QString &busAddress, const QByteArray &bytes)
{
    const QString service = u"org.freedesktop.secrets"_s;
    const QDBusConnection bus = QDBusConnection::connectToBus(busAddress, u"keychain-test-writer"_s);
    QDBusMessage open = QDBusMessage::createMethodCall(service, u"/org/freedesktop/secrets"_s,
                                                       u"org.freedesktop.Secret.Service"_s, u"OpenSession"_s);
    open << u"plain"_s << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, 10000);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return u"OpenSession: "_s + opened.errorMessage();
    const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));

    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes{{u"type"_s, u"plaintext"_s}};
    for (qsizetype i = 0; i + 1 < apiKeyAttributes.size(); i += 2)
        attributes.insert(apiKeyAttributes.at(i), apiKeyAttributes.at(i + 1));
    const QVariantMap properties{{u"org.freedesktop.Secret.Item.Label"_s, u"Murmel"_s},
                                 {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes)}};
    QDBusArgument secret; // (session, parameters, value, content type)
    secret.beginStructure();
    secret << session << QByteArray() << bytes << u"text/plain"_s;
    secret.endStructure();
    QDBusMessage create =
        QDBusMessage::createMethodCall(service, u"/org/freedesktop/secrets/aliases/default"_s,
                                       u"org.freedesktop.Secret.Collection"_s, u"CreateItem"_s);
    create << properties << QVariant::fromValue(secret) << true;
    const QDBusMessage created = bus.call(create, QDBus::Block, 10000);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().size() != 2)
        return u"CreateItem: "_s + created.errorMessage();
    // A prompt would mean a locked collection, which the test session never has.
    const auto prompt = qvariant_cast<QDBusObjectPath>(created.arguments().at(1));
    return prompt.path() == u"/"_s ? QString() : u"CreateItem asked for a prompt"_s;
}

// secret-tool starts each item of a listing with its object path in brackets.
qsizetype storedItemCount()
{
    const QList<QByteArray> lines = secretTool(QStringList{u"search"_s, u"--all"_s} + apiKeyAttributes).split('\n');
    return std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) { return line.startsWith('['); });
}

} // namespace

// Found by QCOMPARE through argument-dependent lookup, so it lives in QString's namespace.
char *toString(const std::optional<QString> &value)
{
    return value ? QTest::toString(u'"' + *value + u'"') : qstrdup("nothing");
}

// Runs in a child process whose session has no Secret Service, or no session bus at all.
class TestKeychainWithoutService final : public QObject
{
    Q_OBJECT

private:
    QtKeychainStore m_store;
    KeychainHelper m_helper{m_store};

private Q_SLOTS:
    void readYieldsNothing()
    {
        QCOMPARE(read(m_helper), std::nullopt);
        QVERIFY(!hasAPIKey(m_helper));
    }

    void saveSaysTheKeyWasNotSaved()
    {
        const auto error = save(m_helper, u"sk-ant-api03-never-stored"_s);
        QVERIFY(error);
        QCOMPARE(error->kind(), KeychainHelper::Error::notSaved);
        QVERIFY(!error->storeMessage().isEmpty());
        QVERIFY2(error->description().startsWith(u"The key was not saved to the keychain: "_s),
                 qPrintable(error->description()));
    }

    void removalFailureIsReported()
    {
        for (const auto &error : {remove(m_helper), save(m_helper, QString())}) {
            QVERIFY(error);
            QCOMPARE(error->kind(), KeychainHelper::Error::notDeleted);
            QVERIFY2(error->description().startsWith(u"The key could not be removed from the keychain: "_s),
                     qPrintable(error->description()));
        }
    }
};

class TestKeychain final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_environment;
    std::unique_ptr<SecretServiceSession> m_session;
    QtKeychainStore m_store;
    KeychainHelper m_helper{m_store};

private Q_SLOTS:
    void initTestCase()
    {
        forgetTheDesktop();
        m_environment = std::make_unique<TestEnvironment>();
        m_session = std::make_unique<SecretServiceSession>(SecretServiceSession::Keyring::unlocked);
        QVERIFY2(m_session->start(), qPrintable(m_session->error()));
        // Before the first client: libsecret connects to the session bus once per process.
        m_session->enter();
    }

    void cleanupTestCase()
    {
        m_session.reset();
        m_environment.reset();
    }

    void init()
    {
        for (const QString &account : {apiKey, otherAccount})
            QCOMPARE(describe(remove(m_helper, account)), u"no error"_s);
        QCOMPARE(storedItemCount(), 0);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ASCII") << u"sk-ant-api03-Zq9x_TEST-abcDEF123-AA"_s;
        QTest::newRow("not ASCII") << u"schlüssel-🔑-ключ-鍵"_s;
        QTest::newRow("spaces and newline kept") << u"  sk-ant key \n"_s;
        QTest::newRow("long") << QString(4096, u'k');
    }

    void roundTrip()
    {
        QFETCH(QString, value);
        QCOMPARE(describe(save(m_helper, value)), u"no error"_s);
        QCOMPARE(read(m_helper), value);
        QVERIFY(hasAPIKey(m_helper));
        // Other clients find the key under the service and account as plain UTF-8.
        QCOMPARE(secretTool(QStringList{u"lookup"_s} + apiKeyAttributes), value.toUtf8());
        QCOMPARE(storedItemCount(), 1);
    }

    void overwriteLeavesOneItem_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::newRow("over text") << QByteArray("sk-ant-earlier");
        // Stored in binary form under another type attribute: only deleting first replaces it.
        QTest::newRow("over binary data") << QByteArray("\xff\xfe earlier");
    }

    void overwriteLeavesOneItem()
    {
        QFETCH(QByteArray, earlier);
        const auto written = QCoro::waitFor(m_store.write(KeychainHelper::defaultService(), apiKey, earlier));
        QVERIFY2(!written, written ? qPrintable(written->message) : "");
        QCOMPARE(storedItemCount(), 1);

        QCOMPARE(describe(save(m_helper, u"sk-ant-later"_s)), u"no error"_s);
        QCOMPARE(read(m_helper), u"sk-ant-later"_s);
        QCOMPARE(storedItemCount(), 1);
    }

    void savingEmptyOnlyRemoves()
    {
        QCOMPARE(describe(save(m_helper, u"sk-ant-to-go"_s)), u"no error"_s);
        QVERIFY(hasAPIKey(m_helper));
        QCOMPARE(describe(save(m_helper, QString())), u"no error"_s);
        QCOMPARE(read(m_helper), std::nullopt);
        QVERIFY(!hasAPIKey(m_helper));
        QCOMPARE(storedItemCount(), 0);
        // Nothing there, nothing to fail on.
        QCOMPARE(describe(save(m_helper, QString())), u"no error"_s);
    }

    void removeIsFineWhenMissing()
    {
        QCOMPARE(describe(remove(m_helper)), u"no error"_s);
        QCOMPARE(describe(save(m_helper, u"sk-ant-to-go"_s)), u"no error"_s);
        QCOMPARE(describe(remove(m_helper)), u"no error"_s);
        QCOMPARE(read(m_helper), std::nullopt);
        QCOMPARE(describe(remove(m_helper)), u"no error"_s);
    }

    void itemsAreKeyedByServiceAndAccount()
    {
        QtKeychainStore store;
        const KeychainHelper elsewhere(store, u"app.murmel.Murmel.test"_s);
        QCOMPARE(describe(save(m_helper, u"key one"_s)), u"no error"_s);
        QCOMPARE(describe(save(m_helper, u"key two"_s, otherAccount)), u"no error"_s);
        QCOMPARE(read(elsewhere), std::nullopt);
        QCOMPARE(describe(remove(m_helper, otherAccount)), u"no error"_s);
        QCOMPARE(read(m_helper), u"key one"_s);
        QCOMPARE(read(m_helper, otherAccount), std::nullopt);
    }

    void unreadableItemsReadAsNothing_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("binary item, not UTF-8") << u"store"_s << QByteArray("\xff\xfe\xfd");
        QTest::newRow("binary item, cut inside a character") << u"store"_s << QByteArray("sk-\xe2\x82");
        QTest::newRow("text item of another program, not UTF-8") << u"another program"_s << QByteArray("sk-\xc3\x28");
    }

    void unreadableItemsReadAsNothing()
    {
        QFETCH(QString, writer);
        QFETCH(QByteArray, bytes);
        if (writer == u"store"_s) {
            const auto written = QCoro::waitFor(m_store.write(KeychainHelper::defaultService(), apiKey, bytes));
            QVERIFY2(!written, written ? qPrintable(written->message) : "");
        } else {
            const QString failure = storeTextItemDirectly(m_session->busAddress(), bytes);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        QCOMPARE(storedItemCount(), 1);
        QCOMPARE(read(m_helper), std::nullopt);
        QVERIFY(!hasAPIKey(m_helper));
        // The user can still replace it.
        QCOMPARE(describe(save(m_helper, u"sk-ant-fresh"_s)), u"no error"_s);
        QCOMPARE(read(m_helper), u"sk-ant-fresh"_s);
        QCOMPARE(storedItemCount(), 1);
    }

    void withoutSecretService_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("bus without a secrets provider") << true;
        QTest::newRow("no session bus") << false;
    }

    void withoutSecretService()
    {
        QFETCH(bool, withBus);
        // libsecret keeps its first bus connection for the life of the process, so another
        // session needs another process.
        SecretServiceSession bare(SecretServiceSession::Keyring::none);
        QTemporaryDir empty;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (withBus) {
            QVERIFY2(bare.start(), qPrintable(bare.error()));
            environment.insert(bare.environment());
        } else {
            environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + empty.filePath(u"no-bus"_s));
            environment.insert(u"XDG_RUNTIME_DIR"_s, empty.path());
        }
        environment.insert(QString::fromLatin1(withoutServiceVariable), u"1"_s);

        QProcess child;
        ChildProcess::dieWithParent(child);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        // QtKeychain fails at once without a service; this bound only keeps a hang from
        // holding the suite.
        const bool finished = child.waitForFinished(20000);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = child.readAll();
        QVERIFY2(finished, qPrintable(u"The checks hung:\n"_s + QString::fromLocal8Bit(output)));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QString::fromLocal8Bit(output)));
        QVERIFY2(output.contains("Totals: 5 passed, 0 failed"), qPrintable(QString::fromLocal8Bit(output)));
        // Nothing was activated on the bus behind the checks' back.
        if (withBus)
            QVERIFY(!bare.hasName(u"org.freedesktop.secrets"_s));
    }

    void saveAgainstAFakeStore_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("failing"); // which operation fails, if any
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("error");
        const QStringList both{u"remove"_s, u"write"_s};
        QTest::newRow("value") << u"sk"_s << QString() << both << QString();
        QTest::newRow("empty value") << QString() << QString() << QStringList{u"remove"_s} << QString();
        QTest::newRow("write fails") << u"sk"_s << u"write"_s << both
                                     << u"The key was not saved to the keychain: The collection is locked."_s;
        QTest::newRow("removal fails, value written anyway") << u"sk"_s << u"remove"_s << both << QString();
        QTest::newRow("removal fails, empty value")
            << QString() << u"remove"_s << QStringList{u"remove"_s}
            << u"The key could not be removed from the keychain: The collection is locked."_s;
    }

    void saveAgainstAFakeStore()
    {
        QFETCH(QString, value);
        QFETCH(QString, failing);
        QFETCH(QStringList, calls);
        QFETCH(QString, error);
        FakeSecretStore store;
        store.items.insert({KeychainHelper::defaultService(), apiKey}, "old");
        const SecretStore::Error locked{SecretStore::Error::failed, u"The collection is locked."_s};
        if (failing == u"write"_s)
            store.writeFailure = locked;
        if (failing == u"remove"_s)
            store.removeFailure = locked;

        const KeychainHelper helper(store);
        const auto result = save(helper, value);
        QCOMPARE(store.calls, calls);
        QCOMPARE(result ? result->description() : QString(), error);
    }

    void readAgainstAFakeStore_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("text") << QByteArray("sk-ant-äöü") << false << std::optional<QString>(u"sk-ant-äöü"_s);
        QTest::newRow("empty item") << QByteArray("") << false << std::optional<QString>(QString());
        QTest::newRow("missing") << QByteArray() << false << std::optional<QString>();
        QTest::newRow("store fails") << QByteArray("sk") << true << std::optional<QString>();
        QTest::newRow("overlong encoding") << QByteArray("sk-\xc0\xaf") << false << std::optional<QString>();
        QTest::newRow("surrogate") << QByteArray("sk-\xed\xa0\x80") << false << std::optional<QString>();
    }

    void readAgainstAFakeStore()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, storeFails);
        QFETCH(std::optional<QString>, expected);
        FakeSecretStore store;
        if (!stored.isNull())
            store.items.insert({KeychainHelper::defaultService(), apiKey}, stored);
        if (storeFails)
            store.readFailure = SecretStore::Error{SecretStore::Error::failed, u"No such interface"_s};
        const KeychainHelper helper(store);
        QCOMPARE(read(helper), expected);
        QCOMPARE(hasAPIKey(helper), expected.has_value() && !expected->isEmpty());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(withoutServiceVariable)) {
        forgetTheDesktop();
        TestKeychainWithoutService test;
        return QTest::qExec(&test, argc, argv);
    }
    TestKeychain test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain.moc"
