/*
 * Builds a throwaway self-signed TLS identity for a test by running the openssl command line in a
 * folder of its own. It writes a minimal CA configuration, an empty index and a serial file, makes
 * an EC key and request with `openssl req`, then signs the request with `openssl ca -selfsign`
 * using the spec's dates. Any failure becomes std::runtime_error, so a caller gets either both PEM
 * paths or an exception.
 */
#include "support/testcertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace korva::testing {

namespace {

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    // Comparing the written count with the UTF-8 size catches a short write as well as a failed
    // open.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void runOpenssl(const QString& directory, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A run that lasts over a minute, crashes or exits non-zero counts as a failure; merged
    // channels let the exception carry openssl's own messages.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(' ').toStdString() + " failed: " + openssl.errorString().toStdString() + "\n"
            + openssl.readAll().toStdString());
    }
}

QString opensslTime(const QDateTime& moment)
{
    // openssl wants UTC in this compact form, e.g. 14:05:09 UTC on a day ends in 140509Z.
    return moment.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + 'Z';
}

}

TTlsIdentity makeSelfSignedCertificate(const QString& directory, const QString& name, const TCertificateSpec& spec)
{
    const QString folder = directory + '/' + name;
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot make " + folder.toStdString());
    // The smallest database that `openssl ca` works with.
    writeText(folder + "/ca.cnf",
        QStringLiteral("[ca]\ndefault_ca = test_ca\n"
                       "[test_ca]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                       "policy = any\nunique_subject = no\nx509_extensions = leaf\n"
                       "[any]\ncommonName = supplied\n"
                       "[leaf]\nbasicConstraints = CA:false\n%1")
            .arg(spec.subjectAltName.isEmpty() ? QString() : "subjectAltName = " + spec.subjectAltName + '\n'));
    writeText(folder + "/index.txt", QString());
    // openssl ca reads the next serial from this file and records issued certificates in
    // index.txt, which starts empty.
    writeText(folder + "/serial", QStringLiteral("01\n"));
    runOpenssl(folder,
        { "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem", "-subj",
            "/CN=" + spec.commonName, "-out", "request.pem" });
    runOpenssl(folder,
        { "ca", "-batch", "-notext", "-selfsign", "-config", "ca.cnf", "-keyfile", "key.pem", "-in", "request.pem", "-out",
            "certificate.pem", "-startdate", opensslTime(spec.notBefore), "-enddate", opensslTime(spec.notAfter) });
    return TTlsIdentity { folder + "/certificate.pem", folder + "/key.pem" };
}

}
