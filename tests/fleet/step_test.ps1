# The Pester table of the step on one machine (step.Tests.ps1 beside this
# file), with Pester as set-up installs it; exit code 0 when every row passed.
$PSStyle.OutputRendering = 'PlainText'
Import-Module /opt/pester/Pester/5.7.1/Pester.psd1
$run = Invoke-Pester -Path (Join-Path $PSScriptRoot 'step.Tests.ps1') -PassThru -Output Detailed
exit [int]($run.Result -ne 'Passed')
