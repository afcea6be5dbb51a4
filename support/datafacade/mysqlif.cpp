// Placeholders of the MySQL back-end names. A back end loaded ahead of this library
// provides the real functions; these only keep the names bound when there is none.
#include "datafacade.h"

extern "C" {

int mysqlif_init(const DB_INFO_ST *) { return 0; }
void mysqlif_close(void) {}
int mysqlif_thread_init(void) { return 0; }
void mysqlif_thread_end(void) {}
int mysqlif_exesql(const char *, const char *) { return 0; }
int mysqlif_getscalar(const char *, char *, int) { return 0; }
int mysqlif_gettable(const char *, int *, int *, void **, const char *) { return 0; }
int mysqlif_nextrow(void *) { return 0; }
int mysqlif_getcol(char **, int, void *) { return 0; }
void mysqlif_releasetable(void *) {}
int MysqlConnect(void) { return 0; }
int MysqlQuery(const char *) { return 0; }
int MysqlClose(void) { return 0; }

}  // extern "C"
