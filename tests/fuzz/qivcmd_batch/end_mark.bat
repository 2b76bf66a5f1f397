@ECHO OFF
REM fin

:x
GOTO :X
ECHO apres
