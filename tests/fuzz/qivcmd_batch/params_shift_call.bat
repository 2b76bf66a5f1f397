ECHO %0 %1 %2 %3 %9 100%% %PATH%
SHIFT
ECHO %0 %1
SET X=%1
CALL conv.bat %X% deux
IF ERRORLEVEL 1 ECHO un
conv.bat %2
ECHO jamais
