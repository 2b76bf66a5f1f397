@ECHO OFF
:boucle
IF NOT EXIST ..\local\r*.* GOTO fin
COPY ..\local\r*.* ..\DATA
DEL ..\local\r*.*
GOTO boucle
:fin
ECHO fini %1 %2 %3
