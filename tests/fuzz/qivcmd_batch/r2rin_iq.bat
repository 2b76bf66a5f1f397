@ECHO OFF
REM Conversion des donnees brutes en RINEX (exemple).
REM Une station reelle lancerait ici son convertisseur sur ..\DATA.
ECHO Conversion RINEX : rien a faire dans la station de demonstration
IF EXIST ..\DATA\remote.sum GOTO liste
ECHO Archive ..\DATA encore vide
GOTO fin
:liste
ECHO.
ECHO Contenu de l'archive ..\DATA :
DIR ..\DATA
:fin
