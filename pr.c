#include <sys/prctl.h>
#include <sys/mman.h>
#include <stdio.h>
#include <errno.h>
#include <string.h>
int main(){ char*b=mmap(0,1<<20,3,MAP_PRIVATE|MAP_ANONYMOUS,-1,0); memset(b,'x',1<<20); b[(1<<20)-1]=0;
 int r=prctl(PR_SET_MM, PR_SET_MM_ARG_START,(unsigned long)b,0,0); printf("start %d %s\n",r,strerror(errno));
 r=prctl(PR_SET_MM, PR_SET_MM_ARG_END,(unsigned long)b+(1<<20),0,0); printf("end %d %s\n",r,strerror(errno));
 FILE*f=fopen("/proc/self/cmdline","r"); long n=0; while(fgetc(f)!=EOF) n++; printf("cmdline %ld\n",n);}
