@echo off
rem Three drainage scenarios from one set of grids, one after the other: the Windows form of
rem batch-scenarios.sh.
rem
rem   batch-scenarios.cmd WORK [INPUTS]
rem
rem INPUTS is a folder that holds mask.asc, ghg.asc, glg.asc, gvg.asc and gxg.asc; by default the
rem polder example beside this script. The input grids are only read, never written.
rem
rem For each scenario the script makes the folder WORK\<scenario>\ with its own Tarvelin.str (the
rem scenario's delta, the input grids by their full paths, the log tarvelin.log in that folder)
rem and a folder grids\ for the new grids. It checks every scenario with --check first and runs
rem none if one would fail; then it runs each with -C WORK\<scenario> -o grids --summary
rem summary.json. Each run's console text goes to WORK\<scenario>\console.txt.
rem
rem Prints one line per scenario ("<scenario>: exit N") and exits with 0 when all three
rem succeeded. TARVELIN names the program to run (default: tarvelin.exe of this package, else
rem tarvelin on the PATH).
setlocal
if "%~1"=="" goto usage
if not "%~3"=="" goto usage
set "WORK=%~f1"
set "INPUTS=%~dp0polder"
if not "%~2"=="" set "INPUTS=%~f2"
for %%I in ("%INPUTS%") do set "INPUTS=%%~fI"
if not defined TARVELIN set "TARVELIN=tarvelin"
if exist "%~dp0..\tarvelin.exe" if "%TARVELIN%"=="tarvelin" set "TARVELIN=%~dp0..\tarvelin.exe"

if not exist "%WORK%" mkdir "%WORK%"
call :prepare drain-10cm 0.10
if errorlevel 1 exit /b 1
call :prepare drain-25cm 0.25
if errorlevel 1 exit /b 1
call :prepare drain-50cm 0.50
if errorlevel 1 exit /b 1

set status=0
call :run drain-10cm
call :run drain-25cm
call :run drain-50cm
exit /b %status%

rem Makes the scenario's folder and steering file, and checks it.
:prepare
set "folder=%WORK%\%1"
set "steering=%folder%\Tarvelin.str"
if not exist "%folder%\grids" mkdir "%folder%\grids"
rem A run without console input would stop at the question about an old log.
if exist "%folder%\tarvelin.log" del "%folder%\tarvelin.log"
>"%steering%" echo Scenario %1: levels lowered by %2 m
>>"%steering%" echo ================================================================================
>>"%steering%" echo.
>>"%steering%" echo Q Name of the log file
>>"%steering%" echo A  tarvelin.log
>>"%steering%" echo Q Change of the groundwater levels (delta, in m; write a decimal point)
>>"%steering%" echo A  %2
>>"%steering%" echo Q Model area (mask grid)
>>"%steering%" echo A  %INPUTS%\mask.asc
>>"%steering%" echo Q Groundwater level (ghg)
>>"%steering%" echo A  %INPUTS%\ghg.asc
>>"%steering%" echo Q Groundwater level (glg)
>>"%steering%" echo A  %INPUTS%\glg.asc
>>"%steering%" echo Q Groundwater level (gvg)
>>"%steering%" echo A  %INPUTS%\gvg.asc
>>"%steering%" echo Q Groundwater level (gxg)
>>"%steering%" echo A  %INPUTS%\gxg.asc
>>"%steering%" echo Q Author
>>"%steering%" echo A  batch-scenarios.cmd
"%TARVELIN%" -C "%folder%" -o grids --check <nul >"%folder%\check.txt"
if errorlevel 1 (
  echo %1: the check failed; no scenario was run 1>&2
  exit /b 1
)
exit /b 0

rem Runs the scenario and tells how it ended.
:run
"%TARVELIN%" -C "%WORK%\%1" -o grids --summary summary.json <nul >"%WORK%\%1\console.txt" 2>&1
set code=%errorlevel%
echo %1: exit %code%
if not "%code%"=="0" set status=1
exit /b 0

:usage
echo usage: %~nx0 WORK [INPUTS] 1>&2
exit /b 2
