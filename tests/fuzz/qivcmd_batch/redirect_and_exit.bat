@echo off
dir %2 > liste.txt
type liste.txt
echo %1>>liste.txt
call t.bat
@exit 7
