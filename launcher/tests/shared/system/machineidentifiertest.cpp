/*
 * Checks how the machine identifier is built: a SHA-1 hex digest of a fixed salt followed by the
 * source strings joined in order, where the source is the first non-empty machine-id file under a
 * given root and, without one, the network interface addresses. The pinned digests guard against
 * any change to the salt or the hashing. The last test ties these together: the unique identifier
 * of the running machine equals the digest of the sources found under "/", and it repeats from
 * call to call.
 */
#include "shared/system/machineidentifier.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "support/testfiles.h"

#include <gtest/gtest.h>

using shared::TMachineIdentifier;

using korva::testing::writeFile;

namespace {

#if defined(__linux__) && defined(__x86_64__)
TEST(TMachineIdentifier, LinuxX86_64BuildHasCodesThreeAndTwo)
{
    EXPECT_EQ(TMachineIdentifier::getOperatingSystem(), 3);
    EXPECT_EQ(TMachineIdentifier::getBuildArchitecture(), 2);
}
#endif

// The digests are fixed: a change of the salt or of the hashing would give every
// machine a new identifier.
TEST(TMachineIdentifier, IdentifierIsSha1OfSaltAndSourcesInOrder)
{
    struct Case {
        QStringList sources;
        const char* expected;
    };
    // The second and third cases share one digest, so the sources are joined with no separator
    // before hashing: two addresses give the same result as their concatenation. The swapped pair
    // checked after the loop shows that order still counts.
    const std::vector<Case> cases {
        {{}, "83b3808966ecbf55fc330bd36fff503fbf5fdeb3"},
        {{"00:1A:2B:3C:4D:5E", "66:77:88:99:AA:BB"}, "400ed4c7d7a76485103eb129348a57f8a8b7a66e"},
        {{"00:1A:2B:3C:4D:5E66:77:88:99:AA:BB"}, "400ed4c7d7a76485103eb129348a57f8a8b7a66e"},
        {{"0123456789abcdef0123456789abcdef"}, "a509a625f90cdb824a74a236243b7ca899892dbf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMachineIdentifier::identifierFromSources(c.sources), QString::fromLatin1(c.expected)) << c.sources.join(',').toStdString();
    EXPECT_NE(TMachineIdentifier::identifierFromSources({"b", "a"}), TMachineIdentifier::identifierFromSources({"a", "b"}));
}

TEST(TMachineIdentifier, SourceIsTheMachineIdWhereOneExists)
{
    struct Case {
        const char* name;
        QByteArray etcMachineId;    // not written when null
        QByteArray dbusMachineId;   // not written when null
        QStringList expected;
    };
    // "etc" shows that /etc/machine-id wins even when the dbus file differs. "dbus" shows the
    // fallback when etc is absent, and "emptyetc" shows it when etc holds only a newline. A
    // trailing newline is stripped, and a dbus id without one is taken as it is.
    const std::vector<Case> cases {
        {"etc", "0123456789abcdef0123456789abcdef\n", "ffffffffffffffffffffffffffffffff\n", {"0123456789abcdef0123456789abcdef"}},
        {"dbus", QByteArray(), "fedcba9876543210fedcba9876543210\n", {"fedcba9876543210fedcba9876543210"}},
        {"emptyetc", "\n", "fedcba9876543210fedcba9876543210", {"fedcba9876543210fedcba9876543210"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own root named after it, so a file written for one case cannot be
        // seen by the next.
        const QString root = korva::testing::TTestHome::makeDirectory(QString::fromLatin1(c.name));
        if (!c.etcMachineId.isNull())
            writeFile(root + "/etc/machine-id", c.etcMachineId);
        if (!c.dbusMachineId.isNull())
            writeFile(root + "/var/lib/dbus/machine-id", c.dbusMachineId);
        EXPECT_EQ(TMachineIdentifier::identifierSources(root), c.expected) << c.name;
    }
}

TEST(TMachineIdentifier, WithoutMachineIdTheInterfaceAddressesAreUsed)
{
    // With no machine-id file under the root, the sources are interface addresses. The loop only
    // checks that none is empty, so a machine with no interfaces passes with an empty list.
    const QString root = korva::testing::TTestHome::makeDirectory("nomachineid");
    for (const QString& address : TMachineIdentifier::identifierSources(root))
        EXPECT_FALSE(address.isEmpty());
}

TEST(TMachineIdentifier, UniqueIdentifierIsStableFortyHexDigits)
{
    const QString first = TMachineIdentifier::getUniqueIdentifier();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{40}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(TMachineIdentifier::getUniqueIdentifier(), first);
    // The unique identifier is the root-level computation: sources read under "/" and then hashed.
    EXPECT_EQ(first, TMachineIdentifier::identifierFromSources(TMachineIdentifier::identifierSources("/")));
}

}
