// Certificates for the in-process TLS server: a CA and two server
// certificates it signed, valid from 2000 to 2100 (P-256 keys). Made once with
// the openssl command ("openssl ca" with -startdate/-enddate, so that a
// machine whose clock is off still accepts them); they protect nothing.
#include "support/TlsScriptServer.h"

namespace tvktest {

const char kTestCaPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBYzCCAQqgAwIBAgICEAAwCgYIKoZIzj0EAwIwGDEWMBQGA1UEAwwNVGF2aWsg\n"
    "dGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowGDEWMBQG\n"
    "A1UEAwwNVGF2aWsgdGVzdCBDQTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABFz0\n"
    "u4PFZNDlEROHaAyDHwn97RZOUHKWkLEvvgZQPgazuh17G+CTeF9vUqtVXoqtR2Gc\n"
    "T6WlDGoT/e9p769+1rSjQjBAMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQD\n"
    "AgEGMB0GA1UdDgQWBBQolpeYN5jlMiuZ3u+fKqDFqq/JdzAKBggqhkjOPQQDAgNH\n"
    "ADBEAiBE/DDbcFatI028qeW3L6xhFv2mKzt73OyiUxgniPDPWgIgY4cd3hQgDgyJ\n"
    "d4GKA4aLLIJPdAAQC22PCYD9hQHFq/E=\n"
    "-----END CERTIFICATE-----\n";

// subjectAltName DNS:localhost, IP:127.0.0.1, IP:::1
const char kTestServerAllNamesPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmDCCAT+gAwIBAgICEAEwCgYIKoZIzj0EAwIwGDEWMBQGA1UEAwwNVGF2aWsg\n"
    "dGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAG\n"
    "A1UEAwwJbG9jYWxob3N0MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEcIO+xMsh\n"
    "pKb7p7aTUU1FIKca5xV+z34tduCWUHxgWuBJ79ES/j8HCiC+RjekThXehNyF2nOu\n"
    "xA7GSZBxm1DOXKN7MHkwCQYDVR0TBAIwADAsBgNVHREEJTAjgglsb2NhbGhvc3SH\n"
    "BH8AAAGHEAAAAAAAAAAAAAAAAAAAAAEwHQYDVR0OBBYEFAhxXxCsDMApJudfWj+3\n"
    "yg8D9mfSMB8GA1UdIwQYMBaAFCiWl5g3mOUyK5ne758qoMWqr8l3MAoGCCqGSM49\n"
    "BAMCA0cAMEQCIAKDrlaH2u0/BArm4QUO0/hItNnR+/uNq5CFIJw9U64BAiAxFS1R\n"
    "W5tQSna9GNCk+u/UZr4z3QnhVCZg4NAHW+XKeg==\n"
    "-----END CERTIFICATE-----\n";

// subjectAltName DNS:localhost only
const char kTestServerDnsOnlyPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgDCCASegAwIBAgICEAIwCgYIKoZIzj0EAwIwGDEWMBQGA1UEAwwNVGF2aWsg\n"
    "dGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAG\n"
    "A1UEAwwJbG9jYWxob3N0MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEcIO+xMsh\n"
    "pKb7p7aTUU1FIKca5xV+z34tduCWUHxgWuBJ79ES/j8HCiC+RjekThXehNyF2nOu\n"
    "xA7GSZBxm1DOXKNjMGEwCQYDVR0TBAIwADAUBgNVHREEDTALgglsb2NhbGhvc3Qw\n"
    "HQYDVR0OBBYEFAhxXxCsDMApJudfWj+3yg8D9mfSMB8GA1UdIwQYMBaAFCiWl5g3\n"
    "mOUyK5ne758qoMWqr8l3MAoGCCqGSM49BAMCA0cAMEQCIDeuiVeuC2HkTmLpZFfi\n"
    "Awy3ubBL42eh1SvCGWHooVOqAiAho9LMVl1vGUqKAi8BcqGAjoaCLnsTcr7bOMcT\n"
    "AzmWJQ==\n"
    "-----END CERTIFICATE-----\n";

// The key of both server certificates.
const char kTestServerKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgup1Zn6/e8ompBbpf\n"
    "TfjVD3nHxc+uVMjVmGebrHAbUyehRANCAARwg77EyyGkpvuntpNRTUUgpxrnFX7P\n"
    "fi124JZQfGBa4Env0RL+PwcKIL5GN6ROFd6E3IXac67EDsZJkHGbUM5c\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace tvktest
