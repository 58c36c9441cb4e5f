#include "updater/CodeSignature.h"
#include "UpdateFixtures.h"
#include "support/TestSupport.h"
#include "tools/Publisher.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

class CodeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        running = dir.path() + "/installed/Velunta.app";
        candidate = dir.path() + "/new/Velunta.app";
        Fixtures::makeBundle(running, "app.velunta.Velunta", "5");
        Fixtures::makeBundle(candidate, "app.velunta.Velunta", "6");
        ASSERT_TRUE(Publisher::signBundle(running, key));
        ASSERT_TRUE(Publisher::signBundle(candidate, key));
    }

    UpdateError::Case check() const
    {
        const auto result = CodeSignature::verifyCandidate(candidate, running);
        return result ? UpdateError::platform : result.error().kind();
    }

    QTemporaryDir dir;
    UpdateCrypto::SigningKey key = UpdateCrypto::SigningKey::generate();
    QString running;
    QString candidate;
};

constexpr auto accepted = UpdateError::platform; // check() for "no error"

} // namespace

TEST_F(CodeSignatureTest, SameKeyAndUntouchedFilesAreAccepted)
{
    EXPECT_EQ(check(), accepted);
    const auto signer = CodeSignature::verify(candidate);
    ASSERT_TRUE(signer);
    EXPECT_EQ(*signer, key.publicKey());
    const QByteArray text = TestSupport::readFile(candidate + "/" + CodeSignature::filePath);
    EXPECT_TRUE(
        text.startsWith("velunta-code-signature-v1\nkey " + UpdateCrypto::encodeBase64(key.publicKey()) + "\n"));
    EXPECT_TRUE(text.contains(" x Contents/MacOS/Velunta\n"));
    EXPECT_TRUE(text.contains(" - Contents/Info.plist\n"));
}

TEST_F(CodeSignatureTest, LinksInsideTheBundleAreSigned)
{
    ASSERT_EQ(::symlink("MacOS/Velunta", QFile::encodeName(candidate + "/Contents/program").constData()), 0);
    ASSERT_TRUE(Publisher::signBundle(candidate, key));
    EXPECT_EQ(check(), accepted);
    QFile::remove(candidate + "/Contents/program");
    ASSERT_EQ(::symlink("Resources/about.txt", QFile::encodeName(candidate + "/Contents/program").constData()), 0);
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "a link that points elsewhere";
}

TEST_F(CodeSignatureTest, AnyChangeToTheFilesIsRefused)
{
    TestSupport::writeFile(candidate + "/Contents/Resources/about.txt", "changed after signing\n");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature);

    ASSERT_TRUE(Publisher::signBundle(candidate, key));
    TestSupport::writeFile(candidate + "/Contents/Resources/extra.txt", "added\n");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "extra file";

    ASSERT_TRUE(Publisher::signBundle(candidate, key));
    QFile::remove(candidate + "/Contents/Resources/about.txt");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "missing file";

    ASSERT_TRUE(Publisher::signBundle(candidate, key));
    QFile::setPermissions(candidate + "/Contents/MacOS/Velunta", QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "program no longer executable";

    ASSERT_TRUE(Publisher::signBundle(candidate, key));
    TestSupport::writeFile(candidate + "/Contents/_CodeSignature/other", "x");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "nothing else may hide in the signature folder";
}

TEST_F(CodeSignatureTest, ACandidateWithoutItsInstalledModesIsRefused)
{
    // The signed "x" leaves one mode for each file: anyone else's write bit
    // on the installed app is a change the signature does not allow.
    const auto chmodTo = [](const QString &path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    const QString about = candidate + "/Contents/Resources/about.txt";
    const QString program = candidate + "/Contents/MacOS/Velunta";
    const QList<std::tuple<QString, mode_t, mode_t>> cases {
        {about, 0664, 0644},
        {about, 0666, 0644},
        {program, 0775, 0755},
        {program, 0777, 0755},
        {candidate + "/Contents/Resources", 0775, 0755},
        {candidate, 0777, 0755},
        {candidate + "/" + CodeSignature::filePath, 0646, 0644},
        {about, 04644, 0644},
    };
    for (const auto &[path, loose, installed] : cases) {
        chmodTo(path, loose);
        EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << path.toStdString() << " " << std::oct << loose;
        chmodTo(path, installed);
    }
    EXPECT_EQ(check(), accepted);
    chmodTo(running + "/Contents/Resources/about.txt", 0664);
    EXPECT_EQ(check(), accepted) << "only the candidate's modes decide";
}

TEST_F(CodeSignatureTest, TamperedSignatureFileIsRefused)
{
    const QString file = candidate + "/" + CodeSignature::filePath;
    const QByteArray original = TestSupport::readFile(file);

    QByteArray edited = original;
    edited.replace("velunta-code-signature-v1", "velunta-code-signature-v2");
    TestSupport::writeFile(file, edited);
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature);

    // Dropping a line of the list breaks the signature even when the file is gone too.
    const QByteArray line = " Contents/MacOS/Velunta\n";
    const qsizetype at = original.indexOf(line);
    const qsizetype start = original.lastIndexOf('\n', at) + 1;
    edited = original;
    edited.remove(start, at + line.size() - start);
    TestSupport::writeFile(file, edited);
    QFile::remove(candidate + "/Contents/MacOS/Velunta");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature);

    TestSupport::writeFile(file, original.left(original.indexOf("signature ")));
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "no signature line";
    QFile::remove(file);
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "unsigned candidate";
}

TEST_F(CodeSignatureTest, AnotherPublisherKeyIsRefused)
{
    const auto other = UpdateCrypto::SigningKey::generate();
    ASSERT_TRUE(Publisher::signBundle(candidate, other));
    EXPECT_TRUE(CodeSignature::verify(candidate)) << "valid on its own";
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature);
}

TEST_F(CodeSignatureTest, AnUnsignedRunningBundleAcceptsNothing)
{
    QFile::remove(running + "/" + CodeSignature::filePath);
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature);
    ASSERT_TRUE(Publisher::signBundle(running, key));
    TestSupport::writeFile(running + "/Contents/Resources/about.txt", "patched in place\n");
    EXPECT_EQ(check(), UpdateError::wrongCodeSignature) << "a running bundle whose files no longer match";
    EXPECT_EQ(CodeSignature::verifyCandidate(candidate, QString()).error().kind(), UpdateError::wrongCodeSignature);
}

TEST(SigningKey, SurvivesItsPemFile)
{
    QTemporaryDir dir;
    const auto key = UpdateCrypto::SigningKey::generate();
    ASSERT_TRUE(key.writeFile(dir.path() + "/key.pem"));
    EXPECT_EQ(QFile::permissions(dir.path() + "/key.pem"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const auto read = UpdateCrypto::SigningKey::readFile(dir.path() + "/key.pem");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->publicKey(), key.publicKey());
    EXPECT_FALSE(UpdateCrypto::SigningKey::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(UpdateCrypto::SigningKey::readFile(dir.path() + "/missing.pem"));
}
