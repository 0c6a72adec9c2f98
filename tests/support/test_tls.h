#pragma once
// Certificates for TLS tests on the loopback interface, valid from 2000 to 2126: a test
// authority that no system trusts, a server certificate it issued for 127.0.0.1 and
// localhost, one it issued for another host, and a self-signed one for 127.0.0.1, all with
// one P-256 key. Made by tests/support/make_test_tls.sh. Trusting the authority is a
// test's own act (ScopedTrustedTestAuthority); the program trusts the system's authorities.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace test_tls {

inline QSslCertificate certificateOf(const char* pem) { return QSslCertificate(QByteArray(pem), QSsl::Pem); }

inline QSslCertificate authority()
{
    return certificateOf(
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBdjCCAR2gAwIBAgIBATAKBggqhkjOPQQDAjAiMSAwHgYDVQQDDBdRdW9ydmFu\n"
        "ZSB0ZXN0IGF1dGhvcml0eTAgFw0wMDAxMDEwMDAwMDBaGA8yMTI2MDEwMTAwMDAw\n"
        "MFowIjEgMB4GA1UEAwwXUXVvcnZhbmUgdGVzdCBhdXRob3JpdHkwWTATBgcqhkjO\n"
        "PQIBBggqhkjOPQMBBwNCAASpOLJnt461BuZ/voEoHT21yqLipCzEo9iJ14+hP+Wu\n"
        "gl8e4Q7CvmhgPiq+rzktAm4zgSArF5RFmmDNeEiROpyWo0IwQDAPBgNVHRMBAf8E\n"
        "BTADAQH/MA4GA1UdDwEB/wQEAwIBBjAdBgNVHQ4EFgQUdVKzg7hVm5eFf2+wcXfd\n"
        "iFsmzEcwCgYIKoZIzj0EAwIDRwAwRAIgS57itp+q3sqWisEbCuQNUfSJ56mK5dVA\n"
        "S/u4cLL4+3wCIEQT6N2v/TX0G/8lHQpSHI9vvvSwRowPM8BGoDxbhGmL\n"
        "-----END CERTIFICATE-----\n");
}

inline QSslCertificate loopbackCertificate()
{
    return certificateOf(
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBtjCCAVygAwIBAgIBAjAKBggqhkjOPQQDAjAiMSAwHgYDVQQDDBdRdW9ydmFu\n"
        "ZSB0ZXN0IGF1dGhvcml0eTAgFw0wMDAxMDEwMDAwMDBaGA8yMTI2MDEwMTAwMDAw\n"
        "MFowEzERMA8GA1UEAwwIbG9vcGJhY2swWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC\n"
        "AAQUw4pv0DNzCV7KGVbzmI5FjuBg9OG6OE/rSaOv+w0AKYFQPOCgVsu70/ml9NKd\n"
        "coi3QLcEp9gW4/lCwmNxYd9fo4GPMIGMMAkGA1UdEwQCMAAwDgYDVR0PAQH/BAQD\n"
        "AgeAMBMGA1UdJQQMMAoGCCsGAQUFBwMBMBoGA1UdEQQTMBGHBH8AAAGCCWxvY2Fs\n"
        "aG9zdDAdBgNVHQ4EFgQUL51DqsENcFDryKn59UZMElZVDGcwHwYDVR0jBBgwFoAU\n"
        "dVKzg7hVm5eFf2+wcXfdiFsmzEcwCgYIKoZIzj0EAwIDSAAwRQIgO4GoWnl1sddD\n"
        "NTMCFLvx2uC8gi2ECUvz44dGEYas42sCIQCDM4/Vam4WdCjpp4Xpu27eIoUOq0Pj\n"
        "4bCtsIv7S5/Q6A==\n"
        "-----END CERTIFICATE-----\n");
}

inline QSslCertificate elsewhereCertificate()
{
    return certificateOf(
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBtjCCAVygAwIBAgIBAzAKBggqhkjOPQQDAjAiMSAwHgYDVQQDDBdRdW9ydmFu\n"
        "ZSB0ZXN0IGF1dGhvcml0eTAgFw0wMDAxMDEwMDAwMDBaGA8yMTI2MDEwMTAwMDAw\n"
        "MFowFDESMBAGA1UEAwwJZWxzZXdoZXJlMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcD\n"
        "QgAEFMOKb9AzcwleyhlW85iORY7gYPThujhP60mjr/sNACmBUDzgoFbLu9P5pfTS\n"
        "nXKIt0C3BKfYFuP5QsJjcWHfX6OBjjCBizAJBgNVHRMEAjAAMA4GA1UdDwEB/wQE\n"
        "AwIHgDATBgNVHSUEDDAKBggrBgEFBQcDATAZBgNVHREEEjAQgg5lbHNld2hlcmUu\n"
        "dGVzdDAdBgNVHQ4EFgQUL51DqsENcFDryKn59UZMElZVDGcwHwYDVR0jBBgwFoAU\n"
        "dVKzg7hVm5eFf2+wcXfdiFsmzEcwCgYIKoZIzj0EAwIDSAAwRQIgE0v57NrHV0Dj\n"
        "MH5wkT3Ut8aY10I9L07upAL563+xnPMCIQCIBA5qCdlDsOSor/EcxBLG8uc5ckds\n"
        "mSNPbPps4X5vBw==\n"
        "-----END CERTIFICATE-----\n");
}

inline QSslCertificate selfSignedCertificate()
{
    return certificateOf(
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBnDCCAUKgAwIBAgIBBDAKBggqhkjOPQQDAjAfMR0wGwYDVQQDDBRRdW9ydmFu\n"
        "ZSBzZWxmLXNpZ25lZDAgFw0wMDAxMDEwMDAwMDBaGA8yMTI2MDEwMTAwMDAwMFow\n"
        "HzEdMBsGA1UEAwwUUXVvcnZhbmUgc2VsZi1zaWduZWQwWTATBgcqhkjOPQIBBggq\n"
        "hkjOPQMBBwNCAAQUw4pv0DNzCV7KGVbzmI5FjuBg9OG6OE/rSaOv+w0AKYFQPOCg\n"
        "Vsu70/ml9NKdcoi3QLcEp9gW4/lCwmNxYd9fo20wazAJBgNVHRMEAjAAMA4GA1Ud\n"
        "DwEB/wQEAwIHgDATBgNVHSUEDDAKBggrBgEFBQcDATAaBgNVHREEEzARhwR/AAAB\n"
        "gglsb2NhbGhvc3QwHQYDVR0OBBYEFC+dQ6rBDXBQ68ip+fVGTBJWVQxnMAoGCCqG\n"
        "SM49BAMCA0gAMEUCIQD/Eh9Cl9vlYaGJ65dEBrbOW7n+20CkdmdzXoPMsY/kGgIg\n"
        "Obb2S1hR5Kq1jdwEPrKLNkTF0xS9+JH551toH2FydFc=\n"
        "-----END CERTIFICATE-----\n");
}

inline QSslKey serverKey()
{
    return QSslKey(QByteArray(
        "-----BEGIN EC PRIVATE KEY-----\n"
        "MHcCAQEEIPIA6cnIXuzd1n8e+q7u3LtC58Bjgut5Q+y5XczMOayqoAoGCCqGSM49\n"
        "AwEHoUQDQgAEFMOKb9AzcwleyhlW85iORY7gYPThujhP60mjr/sNACmBUDzgoFbL\n"
        "u9P5pfTSnXKIt0C3BKfYFuP5QsJjcWHfXw==\n"
        "-----END EC PRIVATE KEY-----\n"),
                   QSsl::Ec, QSsl::Pem);
}

// What a loopback TLS server presents.
inline QSslConfiguration serverConfiguration(const QSslCertificate& certificate)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(serverKey());
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    return configuration;
}

} // namespace test_tls

// For its lifetime, the test authority is one of the process's trusted authorities, as if
// the system trusted it: sockets made meanwhile take it from the default configuration.
class ScopedTrustedTestAuthority {
public:
    ScopedTrustedTestAuthority() : _saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = _saved;
        trusting.setCaCertificates(QSslConfiguration::systemCaCertificates() << test_tls::authority());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~ScopedTrustedTestAuthority() { QSslConfiguration::setDefaultConfiguration(_saved); }
    ScopedTrustedTestAuthority(const ScopedTrustedTestAuthority&) = delete;
    ScopedTrustedTestAuthority& operator=(const ScopedTrustedTestAuthority&) = delete;

private:
    QSslConfiguration _saved;
};
