/* Preloaded into the test sshd only: answers the shadow-password lookup for the one user named
 * in REMOTE_TEST_SHADOW_USER with a hash of REMOTE_TEST_SHADOW_PASSWORD, so that password login
 * can be tested for the current user without touching any system account. Every other lookup
 * goes to the C library as usual. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>

typedef char* (*crypt_function)(const char*, const char*);
typedef struct spwd* (*getspnam_function)(const char*);

struct spwd* getspnam(const char* name) {
    static struct spwd entry;
    static char* hash;
    const char* user = getenv("REMOTE_TEST_SHADOW_USER");
    const char* password = getenv("REMOTE_TEST_SHADOW_PASSWORD");
    crypt_function hash_password = (crypt_function)dlsym(RTLD_DEFAULT, "crypt");
    if (name != NULL && user != NULL && password != NULL && hash_password != NULL && strcmp(name, user) == 0) {
        if (hash == NULL) {
            const char* computed = hash_password(password, "$6$remotetest$");
            hash = computed != NULL ? strdup(computed) : NULL;
        }
        if (hash != NULL) {
            memset(&entry, 0, sizeof entry);
            entry.sp_namp = (char*)name;
            entry.sp_pwdp = hash;
            entry.sp_lstchg = -1;
            entry.sp_min = -1;
            entry.sp_max = -1;
            entry.sp_warn = -1;
            entry.sp_inact = -1;
            entry.sp_expire = -1;
            return &entry;
        }
    }
    getspnam_function next = (getspnam_function)dlsym(RTLD_NEXT, "getspnam");
    return next != NULL ? next(name) : NULL;
}
