/* Adds a certificate authority (PEM) to the current user's root store, or
 * removes it again, as an administrator or installer would for a service with
 * a certificate of its own authority. Run under wine by run_windows_test.sh.
 *   trustca_win add FILE.pem | trustca_win remove FILE.pem
 * Prints PASS or FAIL last; the exit code follows it. */
#include <windows.h>

#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
    printf("FAIL: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "remove") != 0)) {
        puts("FAIL: usage: trustca_win add|remove FILE.pem");
        return 2;
    }
    FILE* file = fopen(argv[2], "rb");
    if (!file)
        return fail("cannot open the certificate file");
    char pem[16384];
    const size_t length = fread(pem, 1, sizeof(pem) - 1, file);
    fclose(file);
    pem[length] = 0;

    BYTE der[8192];
    DWORD derLength = sizeof(der);
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der, &derLength, NULL, NULL))
        return fail("not a PEM certificate");

    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store)
        return fail("cannot open the current user's root store");
    int status = 0;
    if (strcmp(argv[1], "add") == 0) {
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derLength,
                                              CERT_STORE_ADD_REPLACE_EXISTING, NULL))
            status = fail("CertAddEncodedCertificateToStore");
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der, derLength);
        BYTE hash[20];
        DWORD hashLength = sizeof(hash);
        if (!wanted ||
            !CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &hashLength)) {
            status = fail("CertCreateCertificateContext");
        } else {
            CRYPT_HASH_BLOB blob = {hashLength, hash};
            PCCERT_CONTEXT found;
            int removed = 0;
            /* Deleting frees the context found; every copy goes. */
            while (status == 0 &&
                   (found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                       CERT_FIND_SHA1_HASH, &blob, NULL))) {
                if (CertDeleteCertificateFromStore(found))
                    ++removed;
                else
                    status = fail("CertDeleteCertificateFromStore");
            }
            /* Written through now, not only when the store closes. */
            if (status == 0 && removed && !CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, NULL))
                status = fail("CertControlStore");
            printf("removed %d\n", removed);
        }
        if (wanted)
            CertFreeCertificateContext(wanted);
    }
    CertCloseStore(store, 0);
    if (status == 0)
        puts("PASS");
    return status;
}
