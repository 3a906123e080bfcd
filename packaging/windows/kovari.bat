@echo off
rem One door entry for every node: kovari.bat NODE-FOLDER, where the board writes
rem that node's DOOR32.SYS. node.cfg names the drop file's folder as N:\, and N:
rem is this node's folder; the door runs in the screens folder beside this file.
setlocal
set KOVARI_DRIVE_N=%~1
set KOVARI_SCREENS=%~dp0screens
rem set KOVARI_LOG=%~dp0kovari.log
"%~dp0kovari.exe" "%~dp0node.cfg"
exit /b %ERRORLEVEL%
